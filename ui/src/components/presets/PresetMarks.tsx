import type { MouseEvent } from 'react';
import type { PresetKind, UsageStore } from '../../types/backend';
import { presetUsageMarks } from '../../lib/presets/search';
import { PinGlyph } from './PresetSectionHeader';

export interface PresetMarksProps {
  kind: PresetKind;
  presetKey: string;
  usage: UsageStore;
  onTogglePin: (kind: PresetKind, key: string) => void;
  cameraKey?: string | null;
}

function stop(e: MouseEvent) {
  e.stopPropagation();
}

/** The star and pin in a card's corner; their clicks never select the card. */
export function PresetMarks({ kind, presetKey, usage, onTogglePin, cameraKey }: PresetMarksProps) {
  if (!presetKey) return null;
  const marks = presetUsageMarks(usage, kind, presetKey, cameraKey);
  const starTitle = marks.recent ? 'Recently used with this camera' : `Frequently used (${marks.count} times)`;
  const pinTitle = marks.pinned ? 'Unpin' : 'Pin to top';
  return (
    <div className="preset-marks" onClick={stop} onMouseDown={stop}>
      {(marks.frequent || marks.recent) && !marks.pinned && (
        <span
          className={marks.recent ? 'preset-marks__star preset-marks__star--recent' : 'preset-marks__star'}
          role="img"
          title={starTitle}
          aria-label={starTitle}
        >
          ★
        </span>
      )}
      <button
        type="button"
        className={marks.pinned ? 'preset-marks__pin preset-marks__pin--active' : 'preset-marks__pin'}
        title={pinTitle}
        aria-label={pinTitle}
        aria-pressed={marks.pinned}
        onMouseDown={stop}
        onClick={(e) => {
          e.stopPropagation();
          onTogglePin(kind, presetKey);
        }}
      >
        <PinGlyph size={13} />
      </button>
    </div>
  );
}
