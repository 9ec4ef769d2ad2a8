// The icon keys presets carry ("lenses/lens-prime.svg", "films/35mm.svg"):
// the known ones, a stored value (an older page's asset path too) read as
// one, the key a focal length or a film format stands for, and the picture
// of each.
import { artwork, filmFormatIcons, lensIcons } from '../artwork';
import { FILM_FORMATS, type FilmFormatOption } from './built-in-tables';

export const LENS_ICONS: readonly string[] = [
  'lens-ultrawide',
  'lens-wide',
  'compact-prime',
  'lens-prime',
  'lens-small',
  'lens-large',
  'super-telephoto',
  'tlr',
  'folding-camera-lens',
  'instant',
].map((name) => `lenses/${name}.svg`);

export const FILM_ICONS: readonly string[] = [
  '35mm.svg',
  'medium-format.svg',
  'large-format.svg',
  'instant.svg',
  'aps.svg',
  '110.png',
  'custom-film.svg',
].map((name) => `films/${name}`);

/** The generic film picture; a known key though not one of `FILM_ICONS`. */
export const GENERIC_FILM_ICON = 'films/film.svg';

const HASH_PART = /^[A-Za-z0-9_-]{6,}$/;

export function normalizeIconKey(value: string | null | undefined, folder: 'lenses' | 'films'): string | null {
  if (value == null) return null;
  const trimmed = value.trim();
  if (!trimmed) return null;
  if (trimmed.startsWith('lenses/') || trimmed.startsWith('films/')) return trimmed;
  const segment = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  if (segment.indexOf('.', 1) < 0) return null;
  const dot = segment.lastIndexOf('.');
  let stem = segment.slice(0, dot);
  const ext = segment.slice(dot + 1);
  if (trimmed.includes('/assets/')) {
    // Built asset names carry a content hash after their last "-".
    const dash = stem.lastIndexOf('-');
    if (dash > 0 && HASH_PART.test(stem.slice(dash + 1))) stem = stem.slice(0, dash);
  }
  return `${folder}/${stem}.${ext}`;
}

// A focal length's leading decimal number: digits with an optional fraction
// ("50mm" reads 50). Unlike parseFloat it reads no exponent ("1e3" is 1) and
// no "Infinity".
const LEADING_DECIMAL = /^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)/;

export function lensIconKeyForFocal(focal: string | number | null | undefined): string {
  const m = LEADING_DECIMAL.exec(String(focal ?? ''));
  if (!m) return 'lenses/lens-prime.svg';
  const n = Number(m[0]);
  if (n <= 20) return 'lenses/lens-ultrawide.svg';
  if (n <= 35) return 'lenses/lens-wide.svg';
  if (n <= 70) return 'lenses/lens-prime.svg';
  if (n <= 135) return 'lenses/lens-small.svg';
  if (n <= 300) return 'lenses/lens-large.svg';
  return 'lenses/super-telephoto.svg';
}

/** The image of a known icon key ("films/film.svg" included), or null. */
export function iconImageForKey(key: string | null | undefined): string | null {
  if (!key) return null;
  if (key.startsWith('lenses/') && LENS_ICONS.includes(key)) {
    return lensIcons[key.slice('lenses/'.length) as keyof typeof lensIcons];
  }
  if (key === GENERIC_FILM_ICON) return artwork.film;
  if (key === 'films/custom-film.svg') return artwork.customFilm;
  if (key.startsWith('films/') && FILM_ICONS.includes(key)) {
    return filmFormatIcons[key.slice('films/'.length) as keyof typeof filmFormatIcons];
  }
  return null;
}

/** The image of a lens icon key of `LENS_ICONS`, or null (the lens manager's picker). */
export function lensIconImageForKey(key: string | null | undefined): string | null {
  return key && LENS_ICONS.includes(key) ? iconImageForKey(key) : null;
}

export function lensIconImage(icon: string | null | undefined, focal: string | number | null | undefined): string {
  return (
    lensIconImageForKey(normalizeIconKey(icon, 'lenses')) ??
    iconImageForKey(lensIconKeyForFocal(focal)) ??
    lensIcons['lens-prime.svg']
  );
}

export function filmIconKey(format: string | null | undefined, formats: readonly FilmFormatOption[] = FILM_FORMATS): string {
  const f = (format ?? '').trim();
  const builtIn = FILM_FORMATS.find((e) => e.value === f);
  if (builtIn) return builtIn.icon;
  const entry = formats.find((e) => e.value === f);
  if (entry) {
    const key = normalizeIconKey(entry.icon, 'films');
    return key && FILM_ICONS.includes(key) && key !== GENERIC_FILM_ICON ? key : 'films/custom-film.svg';
  }
  return f ? 'films/custom-film.svg' : 'films/35mm.svg';
}

export function filmIconImage(
  icon: string | null | undefined,
  format: string | null | undefined,
  formats: readonly FilmFormatOption[] = FILM_FORMATS,
): string {
  const key = normalizeIconKey(icon, 'films');
  const own = key?.startsWith('films/') ? iconImageForKey(key) : null;
  return own ?? iconImageForKey(filmIconKey(format, formats)) ?? artwork.film;
}
