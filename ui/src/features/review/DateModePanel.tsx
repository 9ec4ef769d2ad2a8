import { useMemo } from 'react';
import type { DateMode, DateSettings } from '../../types/wizard';
import { frameFallbackDate, perFrameSummary, rollDates, utcDateText } from './capture-dates';
import { DateField } from './DateField';

const MODES: { mode: DateMode; label: string }[] = [
  { mode: 'today', label: 'Today' },
  { mode: 'file_creation', label: 'Date of Scan' },
  { mode: 'custom_date', label: 'Custom Date' },
  { mode: 'per_frame', label: 'Per Frame' },
];

export interface DateModePanelProps {
  photos: readonly string[];
  settings: DateSettings;
  onChange: (settings: DateSettings) => void;
  onOpenAssign: () => void;
}

/** The batch's date mode; every change hands on a complete new record. */
export function DateModePanel({ photos, settings, onChange, onOpenAssign }: DateModePanelProps) {
  const choose = (mode: DateMode) => {
    if (mode === 'custom_date') {
      onChange({ ...settings, dateValue: mode, customDateValue: settings.customDateValue || utcDateText() });
    } else if (mode === 'per_frame') {
      onChange({ ...settings, dateValue: mode, frameDates: settings.frameDates ?? {} });
    } else {
      onChange({ ...settings, dateValue: mode });
    }
  };
  // Worked out when the roll or the dates change, not each time the screen
  // draws (rollDates keeps the roll's dates for the same photos and map).
  const perFrame = settings.dateValue === 'per_frame';
  const { frameDates, customDateValue } = settings;
  const anyDated = perFrame && rollDates(photos, frameDates, frameFallbackDate(settings)).dated > 0;
  const summary = useMemo(
    () => (perFrame ? perFrameSummary(photos, { dateValue: 'per_frame', customDateValue, frameDates }) : ''),
    [perFrame, photos, frameDates, customDateValue],
  );

  return (
    <div id="review-date-settings" className="review-date-panel">
      <h3 className="review-date-panel__title">Date Settings</h3>
      <p className="review-date-panel__hint">
        Choose the capture date written to each photo. Frames are timestamped in order so they sort correctly in
        Lightroom.
      </p>
      <div className="review-date-panel__modes">
        {MODES.map(({ mode, label }) => (
          <button
            key={mode}
            type="button"
            data-mode={mode}
            className={`review-date-mode${settings.dateValue === mode ? ' active' : ''}`}
            aria-pressed={settings.dateValue === mode}
            onClick={() => choose(mode)}
          >
            {label}
          </button>
        ))}
      </div>
      {settings.dateValue === 'custom_date' && (
        <div className="review-date-panel__custom">
          <label htmlFor="review-custom-date">Select Date</label>
          <DateField
            id="review-custom-date"
            className="review-date-input"
            value={settings.customDateValue || utcDateText()}
            onChange={(date) => onChange({ ...settings, customDateValue: date })}
          />
        </div>
      )}
      {settings.dateValue === 'per_frame' && (
        <div className="review-date-panel__per-frame">
          <p id="review-per-frame-summary">{summary}</p>
          <button type="button" id="review-assign-dates" className="review-assign-button" onClick={onOpenAssign}>
            {anyDated ? 'Edit dates →' : 'Assign dates →'}
          </button>
        </div>
      )}
    </div>
  );
}
