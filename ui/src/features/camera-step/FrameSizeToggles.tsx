// The frame sizes a camera of the chosen type may take, each a toggle.
import { ACCENT, AMBER } from '../../components/presets/step-palette';
import type { CatalogueOption } from '../../lib/presets/built-in-tables';

export function FrameSizeToggles({
  offered,
  chosen,
  onToggle,
}: {
  offered: readonly CatalogueOption[];
  chosen: readonly string[];
  onToggle: (size: string) => void;
}) {
  return (
    <div style={{ marginTop: 20 }}>
      <label className="form-label-small">
        Supported Frame Sizes <span>(Optional)</span>
      </label>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 8 }}>
        {offered.map((s) => {
          const on = chosen.includes(s.value);
          return (
            <button
              key={s.value}
              type="button"
              className={on ? 'camera-frame-size-button chosen' : 'camera-frame-size-button'}
              aria-pressed={on}
              onClick={() => onToggle(s.value)}
              style={{
                padding: '8px 6px',
                background: on ? ACCENT : '#2a2a2a',
                border: `2px solid ${on ? AMBER : '#444'}`,
                borderRadius: 6,
                color: '#fff',
                fontSize: 12,
                fontWeight: 600,
                cursor: 'pointer',
              }}
            >
              {s.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}
