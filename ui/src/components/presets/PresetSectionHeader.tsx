import type { PresetSectionTone } from '../../lib/presets/search';

/** The small pushpin drawn in the current text colour. */
export function PinGlyph({ size = 12 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 12 12" fill="currentColor" aria-hidden="true" focusable="false">
      <path d="M7.6.6a.6.6 0 0 1 .85 0l2.95 2.95a.6.6 0 0 1 0 .85l-.6.6a.6.6 0 0 1-.6.15l-.55-.15-1.9 1.9.3 1.7a.6.6 0 0 1-.17.53l-.6.6a.6.6 0 0 1-.85 0L4.75 8.05 1.7 11.1a.42.42 0 0 1-.6-.6l3.05-3.05L2.47 5.77a.6.6 0 0 1 0-.85l.6-.6a.6.6 0 0 1 .53-.17l1.7.3 1.9-1.9-.15-.55a.6.6 0 0 1 .15-.6z" />
    </svg>
  );
}

const GLYPHS: Record<PresetSectionTone, string | null> = {
  recent: '⟲',
  frequent: '★',
  pinned: null,
  all: null,
};

export interface PresetSectionHeaderProps {
  label: string;
  tone: PresetSectionTone;
  compact?: boolean;
}

export function PresetSectionHeader({ label, tone, compact = false }: PresetSectionHeaderProps) {
  const className = `preset-section-header preset-section-header--${tone}${compact ? ' preset-section-header--compact' : ''}`;
  const glyph = tone === 'pinned' ? <PinGlyph /> : GLYPHS[tone];
  return (
    <div role="separator" aria-label={label} className={className}>
      <span className="preset-section-header__line" />
      <span className="preset-section-header__label">
        {glyph !== null && (
          <span className="preset-section-header__glyph" aria-hidden="true">
            {glyph}
          </span>
        )}
        {label}
      </span>
      <span className="preset-section-header__line" />
    </div>
  );
}
