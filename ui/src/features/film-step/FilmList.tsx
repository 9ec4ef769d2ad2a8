// The film step's cards: the film's name, its maker and stock when the name
// differs from them, and its ISO and format.
import { memo } from 'react';
import { pickable } from '../../components/keyboard';
import { PresetMarks } from '../../components/presets/PresetMarks';
import { PresetSectionList } from '../../components/presets/PresetSectionList';
import type { FilmFormatOption } from '../../lib/presets/built-in-tables';
import { filmIconImage } from '../../lib/presets/icon-keys';
import { cachedKey, filmPresetKey, type PresetSection } from '../../lib/presets/search';
import type { FilmPreset, PresetKind, UsageStore } from '../../types/backend';
import { formatLabelOf } from './film-data';

interface FilmCardProps {
  preset: FilmPreset;
  selected: boolean;
  formatLabel: string;
  icon: string;
  usage: UsageStore;
  onPick: (preset: FilmPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

const FilmCard = memo(function FilmCard({ preset, selected, formatLabel, icon, usage, onPick, onTogglePin }: FilmCardProps) {
  const pair = `${preset.manufacturer} ${preset.film_name}`;
  return (
    <div
      className={selected ? 'preset-card selected' : 'preset-card'}
      data-preset-id={preset.id}
      {...pickable(() => onPick(preset), selected)}
    >
      <PresetMarks kind="film" presetKey={cachedKey(preset, filmPresetKey)} usage={usage} onTogglePin={onTogglePin} />
      <div className="preset-card-icon">
        <img className="preset-card-icon-image" src={icon} alt="" style={{ opacity: selected ? 1 : 0.6 }} />
      </div>
      <div className="preset-card-content">
        <div className="preset-card-title">{preset.name}</div>
        {preset.name !== pair && <div className="preset-card-subtitle">{pair}</div>}
        <div className="preset-card-subtitle">
          ISO {preset.iso} • {formatLabel}
        </div>
      </div>
    </div>
  );
});

interface FilmListProps {
  sections: PresetSection<FilmPreset>[];
  noMatch: string;
  selectedId: string | null;
  formats: FilmFormatOption[];
  configFormats: FilmFormatOption[];
  usage: UsageStore;
  onPick: (preset: FilmPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

// Kept apart so that typing in the form does not redraw every card.
export const FilmList = memo(function FilmList({ sections, noMatch, selectedId, formats, configFormats, usage, onPick, onTogglePin }: FilmListProps) {
  if (sections.length === 0) return <div className="empty-state">{noMatch}</div>;
  return (
    <PresetSectionList
      gridId="film-preset-grid"
      sections={sections}
      keepKey={selectedId}
      itemKey={(p) => p.id}
      renderItem={(p) => (
        <FilmCard
          preset={p}
          selected={p.id === selectedId}
          formatLabel={formatLabelOf(p.format, configFormats)}
          icon={filmIconImage(p.icon, p.format, formats)}
          usage={usage}
          onPick={onPick}
          onTogglePin={onTogglePin}
        />
      )}
    />
  );
});
