// The texts the review screen shows for the batch's lenses and film.
import type { ReviewLensData } from '../../types/wizard';
import { firstText } from './metadata';

type Loose = Record<string, unknown>;

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function lensFocalText(lens: Loose): string {
  const min = firstText(lens, 'focalLength', 'focalMin', 'focal_min', 'focalLengthMin');
  const max = firstText(lens, 'focalLengthMax', 'focalMax', 'focal_max');
  if (min === null) return '';
  return max !== null && max !== min ? `${min}-${max}mm` : `${min}mm`;
}

export function lensApertureText(lens: Loose): string {
  const max = firstText(lens, 'maxAperture', 'apertureMax', 'aperture_max');
  const min = firstText(lens, 'apertureMin', 'aperture_min');
  if (max === null) return '';
  return min !== null && min !== max ? `f/${max}-${min}` : `f/${max}`;
}

function ownName(lens: Loose): string {
  for (const key of ['name', 'lens_name', 'lensName']) {
    const t = trimmed(lens[key]);
    if (t) return t;
  }
  return '';
}

export function lensDisplayName(lens: Loose): string {
  const maker = trimmed(lens.manufacturer) || trimmed(lens.make);
  const model = trimmed(lens.model);
  if (maker && model) return model.toLowerCase().startsWith(maker.toLowerCase()) ? model : `${maker} ${model}`;
  if (maker || model) return maker || model;
  return ownName(lens) || 'Unknown';
}

/**
 * A lens of the summary: its own name, the one the photos get (maker and
 * model only for a lens without one), and the focal length and aperture
 * the name does not say already.
 */
export function lensLabel(lens: Loose): string {
  const name = ownName(lens) || lensDisplayName(lens) || 'Unknown Lens';
  const lower = name.toLowerCase();
  const parts = [lensFocalText(lens), lensApertureText(lens)].filter((p) => p && !lower.includes(p.toLowerCase()));
  return parts.length > 0 ? `${name} (${parts.join(' • ')})` : name;
}

export type LensSummary =
  | { kind: 'none' }
  | { kind: 'single'; title: string; subtitle: string | null }
  | { kind: 'multiple'; lines: string[] };

function cleanAperture(value: unknown): string {
  return typeof value === 'string' ? value.replace(/[ƒf/]/g, '').trim() : '';
}

/** The single lens's title and subtitle, or null when nothing about it is usable. */
export function singleLensParts(lens: Loose): { name: string | null; parts: string[] } | null {
  const t = trimmed(lens.name);
  const name = t && t !== 'Unknown' && t !== 'Unknown Lens' ? t : null;
  const p = firstText(lens, 'focalLength', 'focalMin') ?? '';
  const d = firstText(lens, 'focalMax', 'focalLengthMax') ?? '';
  const focal = p && p !== '0' ? (d && d !== p ? `${p}-${d}mm` : `${p}mm`) : '';
  const max = cleanAperture(firstText(lens, 'maxAperture', 'apertureMax'));
  const min = cleanAperture(firstText(lens, 'apertureMin'));
  const aperture = max && max !== '0' ? (min && min !== max ? `f/${max}-${min}` : `f/${max}`) : '';
  const parts = [focal, aperture].filter(Boolean);
  if (!name && parts.length === 0) return null;
  return { name, parts };
}

/** What the Lenses summary card shows. */
export function lensSummary(lensData: ReviewLensData): LensSummary {
  if (lensData.mode === 'none') return { kind: 'none' };
  if (lensData.mode === 'single') {
    const s = singleLensParts(lensData.singleLens as unknown as Loose);
    if (!s) return { kind: 'none' };
    return { kind: 'single', title: s.name ?? 'No Lens Data', subtitle: s.parts.length > 0 ? s.parts.join(' • ') : null };
  }
  const groups = new Map<string, { label: string; count: number; first: number }>();
  let order = 0;
  for (const id of Object.values(lensData.lensAssignments)) {
    const lens = lensData.availableLenses.find((l) => l.id === id);
    if (!lens) continue;
    const g = groups.get(id);
    if (g) g.count += 1;
    else groups.set(id, { label: lensLabel(lens as unknown as Loose), count: 1, first: order++ });
  }
  const lines = [...groups.values()]
    .sort((a, b) => b.count - a.count || a.first - b.first)
    .map((g) => `${g.label} (${g.count} ${g.count === 1 ? 'photo' : 'photos'})`);
  return { kind: 'multiple', lines };
}

/** The number of distinct lenses that photos are assigned to. */
export function assignedLensCount(lensData: ReviewLensData): number {
  if (lensData.mode !== 'multiple') return 0;
  const ids = new Set(lensData.availableLenses.map((l) => l.id));
  return new Set(Object.values(lensData.lensAssignments).filter((id) => ids.has(id))).size;
}

/** "medium_format" → "Medium Format". */
export function filmFormatLabel(format: string): string {
  return format
    .replace('_', ' ')
    .split(' ')
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(' ');
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}
