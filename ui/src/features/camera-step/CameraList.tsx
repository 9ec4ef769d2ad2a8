// The camera step's cards: the camera's name, its maker and model when the
// name differs from them, and its serial number when it has one.
import { memo } from 'react';
import { pickable } from '../../components/keyboard';
import { PresetMarks } from '../../components/presets/PresetMarks';
import { PresetSectionList } from '../../components/presets/PresetSectionList';
import { cachedKey, cameraPresetKey, type PresetSection } from '../../lib/presets/search';
import type { CameraPreset, PresetKind, UsageStore } from '../../types/backend';
import { suggestCameraName } from './camera-formats';

interface CameraCardProps {
  preset: CameraPreset;
  selected: boolean;
  usage: UsageStore;
  onPick: (preset: CameraPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

const CameraCard = memo(function CameraCard({ preset, selected, usage, onPick, onTogglePin }: CameraCardProps) {
  const suggested = suggestCameraName(preset.manufacturer ?? '', preset.model ?? '');
  return (
    <div
      className={selected ? 'preset-card selected' : 'preset-card'}
      data-preset-id={preset.id}
      {...pickable(() => onPick(preset), selected)}
    >
      <PresetMarks kind="camera" presetKey={cachedKey(preset, cameraPresetKey)} usage={usage} onTogglePin={onTogglePin} />
      <div className="preset-card-content">
        <div className="preset-card-title">{preset.name}</div>
        {suggested !== preset.name && <div className="preset-card-subtitle">{suggested}</div>}
        {(preset.serial ?? '').trim() !== '' && <div className="preset-card-subtitle">Serial: {preset.serial}</div>}
      </div>
    </div>
  );
});

interface CameraListProps {
  sections: PresetSection<CameraPreset>[];
  selectedId: string | null;
  usage: UsageStore;
  onPick: (preset: CameraPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

// Kept apart so that typing in the form does not redraw every card.
export const CameraList = memo(function CameraList({ sections, selectedId, usage, onPick, onTogglePin }: CameraListProps) {
  return (
    <PresetSectionList
      gridId="camera-preset-grid"
      sections={sections}
      keepKey={selectedId}
      itemKey={(p) => p.id}
      renderItem={(p) => <CameraCard preset={p} selected={p.id === selectedId} usage={usage} onPick={onPick} onTogglePin={onTogglePin} />}
    />
  );
});
