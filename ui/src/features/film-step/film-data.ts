// The film step's values: the form as the wizard hands it in, the formats
// offered, the name the fields suggest, and the texts of its debug log.
import { logInfo } from '../../lib/log';
import { FILM_FORMATS, type FilmFormatOption } from '../../lib/presets/built-in-tables';
import type { FilmPreset } from '../../types/backend';
import type { FilmData } from '../../types/wizard';

/** Writes one of the film step's debug lines. */
export function info(text: string) {
  void logInfo('FilmStep', text);
}

function emptyFilm(): FilmData {
  return { manufacturer: '', film_name: '', iso: '', format: '', film_stock_type: '' };
}

export function fromInitial(data: FilmData | null): FilmData {
  if (!data) return emptyFilm();
  return {
    ...data,
    manufacturer: data.manufacturer ?? '',
    film_name: data.film_name ?? '',
    iso: data.iso ?? '',
    format: data.format ?? '',
    film_stock_type: data.film_stock_type ?? '',
  };
}

/** The form as a picked preset fills it: the film's texts, a missing stock type as none. */
export function filmDataFromPreset(preset: FilmPreset): FilmData {
  return {
    manufacturer: preset.manufacturer ?? '',
    film_name: preset.film_name ?? '',
    iso: preset.iso ?? '',
    format: preset.format ?? '',
    film_stock_type: preset.film_stock_type ?? '',
  };
}

export function describe(f: FilmData): string {
  return `Manufacturer=${f.manufacturer}, Film Name=${f.film_name}, Film Stock Type=${f.film_stock_type}, Format=${f.format}, ISO=${f.iso}`;
}

/** The formats offered: the built-ins (a stored entry of the same value may change the icon), then the user's. */
export function mergeFilmFormats(configured: readonly FilmFormatOption[]): FilmFormatOption[] {
  const list = FILM_FORMATS.map((f) => ({ ...f }));
  for (const f of configured) {
    const existing = list.find((e) => e.value === f.value);
    if (existing) {
      if (f.icon !== 'film.svg') {
        existing.icon = f.icon;
        info(`Updated format ${f.value} with custom icon: ${f.icon}`);
      }
    } else {
      list.push({ ...f });
      info(`Added new custom format: ${f.value} (${f.label})`);
    }
  }
  return list;
}

export function formatLabelOf(value: string, configured: readonly FilmFormatOption[]): string {
  return FILM_FORMATS.find((f) => f.value === value)?.label ?? configured.find((f) => f.value === value)?.label ?? value;
}

/** The live name suggestion: manufacturer, film name and ISO, then the format's label. */
export function suggestFilmName(form: FilmData, formatLabel: (value: string) => string): string {
  const base = [form.manufacturer, form.film_name, form.iso].join(' ');
  return (form.format ? `${base} ${formatLabel(form.format)}` : base).trim();
}

export const distinctSorted = (values: (string | null | undefined)[]) =>
  [...new Set(values.filter((v): v is string => !!v))].sort();
