// Texts the preset managers build from stored presets: card labels, the lens
// name rule, titles and detail lines of incoming presets, import summaries.

export type ManagerKind = 'cameras' | 'films' | 'lenses';
export type PresetKindSingular = 'camera' | 'film' | 'lens';

export const SINGULAR: Record<ManagerKind, PresetKindSingular> = {
  cameras: 'camera',
  films: 'film',
  lenses: 'lens',
};

/** Upper-case first letter: "camera" → "Camera". */
export function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

/**
 * A value read as a whole number from its leading digits (leading spaces
 * allowed); "50.5" reads 50, a text without leading digits reads as null.
 */
export function readWholeNumber(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  const m = /^\s*(\d+)/.exec(String(value));
  return m ? Number.parseInt(m[1], 10) : null;
}

/** Camera cards: the family of a stored "film_format". */
export function formatFamilyLabel(value: string | null | undefined): string {
  const v = value ?? '';
  if (v.startsWith('35mm')) return '35mm';
  if (v.startsWith('medium_format')) return 'Medium Format';
  if (v.startsWith('large_format')) return 'Large Format';
  if (v.startsWith('aps')) return 'APS';
  if (v === '110') return '110';
  if (v === 'instant') return 'Instant';
  return v === '' ? 'Unknown' : v;
}

const FRAME_SIZE_LABELS: Record<string, string> = {
  '24x36': 'Full Frame',
  '18x24': 'Half Frame',
  '24x24': 'Square',
  '6x4.5': '6×4.5cm',
  '6_4_5': '6×4.5cm',
  '6x6': '6×6cm',
  '6_6': '6×6cm',
  '6x7': '6×7cm',
  '6_7': '6×7cm',
  '6x8': '6×8cm',
  '6_8': '6×8cm',
  '6x9': '6×9cm',
  '6_9': '6×9cm',
  '6x12': '6×12cm',
  '6_12': '6×12cm',
  '4x5': '4×5 inches',
  '4_5': '4×5 inches',
  '5x7': '5×7 inches',
  '5_7': '5×7 inches',
  '8x10': '8×10 inches',
  '8_10': '8×10 inches',
  '8.5x10.8': '8.5×10.8cm (Instant)',
  Classic: 'APS Classic',
  High_Vision: 'APS High Vision',
  Panoramic: 'APS Panoramic',
};

/** Camera cards: one supported frame size. */
export function frameSizeLabel(value: string): string {
  if (Object.prototype.hasOwnProperty.call(FRAME_SIZE_LABELS, value)) return FRAME_SIZE_LABELS[value];
  if (value.includes('x')) return value.replace('x', '×').replace('_', '×');
  return value;
}

/** Film cards: the label of a stored "format". */
export function filmFormatLabel(value: string, formats: { value: string; label: string }[]): string {
  const v = value.toLowerCase().replace(/\s+/g, '-');
  switch (v) {
    case '35mm':
    case '35-mm':
      return '35mm';
    case 'aps':
    case 'aps-c':
      return 'APS';
    case '110':
      return '110';
    case 'instant':
    case 'polaroid':
      return 'Instant';
    case 'medium-format':
    case 'medium_format':
    case '120':
    case '220':
      return 'Medium Format';
    case 'large-format':
    case 'large_format':
    case '4x5':
    case '8x10':
      return 'Large Format';
    default:
      return formats.find((f) => f.value === value)?.label ?? value;
  }
}

// ---- Names ----

export function cameraAutoName(manufacturer: string, model: string): string | null {
  return manufacturer !== '' && model !== '' ? `${manufacturer} ${model}` : null;
}

export function filmAutoName(manufacturer: string, filmName: string, iso: string): string | null {
  return manufacturer !== '' && filmName !== '' && iso !== '' ? `${manufacturer} ${filmName} ${iso}` : null;
}

/**
 * Trims the lens maker and model; a model that repeats the maker loses it
 * ("Sigma" / "Sigma - 85mm Art" gives "85mm Art").
 */
export function cleanLensModel(manufacturer: string, model: string): { manufacturer: string; model: string } {
  const make = manufacturer.trim();
  let m = model.trim();
  if (make !== '' && m !== '') {
    const lm = m.toLowerCase();
    const lmake = make.toLowerCase();
    if (lm === lmake) m = '';
    else if (lm.startsWith(lmake)) m = m.slice(make.length).trim().replace(/^[-:]+/, '').trim();
  }
  return { manufacturer: make, model: m };
}

export interface LensNameFields {
  manufacturer: string;
  model: string;
  focalMin: string;
  focalMax: string;
  apertureMax: string;
  apertureMin: string;
}

/** The lens name rule: maker, model, focal range in mm, "ƒ/" aperture range. */
export function lensName(f: LensNameFields): string {
  const { manufacturer, model } = cleanLensModel(f.manufacturer, f.model);
  let name = manufacturer;
  if (model !== '') name += ` ${model}`;
  if (f.focalMin !== '') {
    name += ` ${f.focalMin}`;
    if (f.focalMax !== '' && f.focalMax !== f.focalMin) name += `-${f.focalMax}`;
    name += 'mm';
  }
  if (f.apertureMax !== '') {
    name += ` ƒ/${f.apertureMax}`;
    if (f.apertureMin !== '' && f.apertureMin !== f.apertureMax) name += `-${f.apertureMin}`;
  }
  return name;
}

/** The lens form's preview line: "24–70mm · ƒ/2.8–ƒ/22 · SN 123". */
export function lensSpecLine(f: LensNameFields & { serial: string }): string | null {
  if (f.focalMin === '') return null;
  let line = f.focalMin;
  if (f.focalMax !== '' && f.focalMax !== f.focalMin) line += `–${f.focalMax}`;
  line += 'mm · ƒ/' + f.apertureMax;
  if (f.apertureMin !== '' && f.apertureMin !== f.apertureMax) line += `–ƒ/${f.apertureMin}`;
  if (f.serial !== '') line += ` · SN ${f.serial}`;
  return line;
}

/** Number fields take a change only when it is digits with at most one point. */
export function isNumberText(text: string): boolean {
  return /^\d*\.?\d*$/.test(text);
}

// ---- Incoming presets (import dialog and report) ----

type Rec = Record<string, unknown> | null | undefined;

function text(r: Rec, key: string): string {
  const v = r?.[key];
  return v === null || v === undefined ? '' : String(v);
}

function firstOf(r: Rec, keys: string[], fallback: string): string {
  for (const k of keys) {
    const v = text(r, k);
    if (v !== '') return v;
  }
  return fallback;
}

export function presetTitle(kind: PresetKindSingular, r: Rec): string {
  if (!r) return 'Unknown preset';
  if (kind === 'camera') return `${firstOf(r, ['manufacturer'], 'Unknown')} ${firstOf(r, ['model'], 'Unknown')}`.trim();
  if (kind === 'film') return `${firstOf(r, ['manufacturer'], 'Unknown')} ${firstOf(r, ['film_name', 'name'], 'Unknown')}`.trim();
  return firstOf(r, ['lens_name', 'name'], 'Unknown lens');
}

export function presetDetails(kind: PresetKindSingular, r: Rec): string[] {
  if (!r) return [];
  const lines: string[] = [];
  const add = (label: string, key: string) => {
    const v = text(r, key);
    if (v !== '') lines.push(`${label}: ${v}`);
  };
  if (kind === 'camera') {
    add('Serial', 'serial');
    add('Format', 'film_format');
    const sizes = r.supported_frame_sizes;
    if (Array.isArray(sizes)) lines.push(`Frames: ${sizes.length ? sizes.map(String).join(', ') : 'None'}`);
  } else if (kind === 'film') {
    add('ISO', 'iso');
    add('Format', 'format');
    add('Type', 'film_stock_type');
  } else {
    add('Maker', 'manufacturer');
    add('Model', 'model');
    const min = text(r, 'focal_min');
    const max = text(r, 'focal_max');
    if (min !== '') lines.push(`Focal: ${max !== '' && max !== min ? `${min}-${max}mm` : `${min}mm`}`);
    const amax = text(r, 'aperture_max');
    const amin = text(r, 'aperture_min');
    if (amax !== '') lines.push(`Aperture: ${amin !== '' && amin !== amax ? `ƒ/${amax}–ƒ/${amin}` : `ƒ/${amax}`}`);
    add('Serial', 'lens_serial');
  }
  return lines;
}

export interface ImportCounts {
  added: number;
  replaced: number;
  skipped: number;
}

export interface InvalidItem {
  incoming: Record<string, unknown>;
  reason: string;
}

/**
 * The alert after an import: a success with the counts, or a warning that
 * lists each skipped invalid preset with its reason in brackets.
 */
export function importReport(
  kind: PresetKindSingular,
  counts: ImportCounts,
  invalid: InvalidItem[],
): { message: string; type: 'success' | 'warning' } {
  const parts = [`Added: ${counts.added}`, `Replaced: ${counts.replaced}`, `Skipped: ${counts.skipped}`];
  if (invalid.length > 0) parts.push(`Invalid: ${invalid.length}`);
  const summary = parts.join(' • ');
  const head = `${capitalised(kind)} import complete.`;
  if (invalid.length === 0) return { message: `${head} ${summary}`, type: 'success' };
  const lines = invalid.map((i) => `${presetTitle(kind, i.incoming)} (${i.reason})`);
  return { message: `${head}\n${summary}\n\nSkipped:\n${lines.join('\n')}`, type: 'warning' };
}

export function exportReport(kind: PresetKindSingular, n: number): string {
  return `Exported ${n} ${kind} ${n === 1 ? 'preset' : 'presets'}.`;
}

/** UTC ISO 8601 with milliseconds and "Z". */
export function nowStamp(): string {
  return new Date().toISOString();
}
