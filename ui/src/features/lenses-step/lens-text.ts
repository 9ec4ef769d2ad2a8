// Lens values and the texts made from them. Batch lenses handed in by other
// screens use several spellings of the same fields; the readers here accept
// them all.
import type { BatchLens, FilmData } from '../../types/wizard';

export type LensType = 'prime' | 'zoom';

/** The lens form's fields: all text, empty when not given. */
export interface LensFormFields {
  name: string;
  manufacturer: string;
  model: string;
  focalMin: string;
  focalMax: string;
  apertureMax: string;
  apertureMin: string;
  lensSerial: string;
  /** The picked preset's lens_name (lenses step only). */
  lensName?: string;
}

export const EMPTY_LENS_FORM: LensFormFields = {
  name: '',
  manufacturer: '',
  model: '',
  focalMin: '',
  focalMax: '',
  apertureMax: '',
  apertureMin: '',
  lensSerial: '',
};

type LooseLens = BatchLens | Record<string, unknown> | null | undefined;

function firstText(lens: LooseLens, keys: readonly string[]): string {
  if (!lens) return '';
  const record = lens as Record<string, unknown>;
  for (const key of keys) {
    const v = record[key];
    if (typeof v === 'string' && v !== '') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
}

export const lensManufacturer = (l: LooseLens) => firstText(l, ['manufacturer', 'make']);
export const lensModel = (l: LooseLens) => firstText(l, ['model']);
export const lensName = (l: LooseLens) => firstText(l, ['name', 'lens_name', 'lensName']);
export const lensFocalMin = (l: LooseLens) =>
  firstText(l, ['focalMin', 'focalLengthMin', 'focal_min', 'focalLength', 'focal_length']);
export const lensFocalMax = (l: LooseLens) => firstText(l, ['focalMax', 'focalLengthMax', 'focal_max']);
export const lensApertureMax = (l: LooseLens) => firstText(l, ['apertureMax', 'aperture_max', 'maxAperture']);
export const lensApertureMin = (l: LooseLens) => firstText(l, ['apertureMin', 'aperture_min']);
export const lensSerial = (l: LooseLens) => firstText(l, ['lensSerial', 'lens_serial']);

/** A lens's values as the form holds them, empty where absent. */
export function formFromLens(lens: LooseLens): LensFormFields {
  return {
    name: lensName(lens),
    manufacturer: lensManufacturer(lens),
    model: lensModel(lens),
    focalMin: lensFocalMin(lens),
    focalMax: lensFocalMax(lens),
    apertureMax: lensApertureMax(lens),
    apertureMin: lensApertureMin(lens),
    lensSerial: lensSerial(lens),
  };
}

/** Digits with at most one decimal point (or nothing): what the number fields accept. */
export function isDecimalInput(value: string): boolean {
  return /^\d*\.?\d*$/.test(value);
}

export function collapseBlanks(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

function startsWithIgnoringCase(text: string, prefix: string): boolean {
  return text.toLowerCase().startsWith(prefix.toLowerCase());
}

/**
 * The model without a repeated manufacturer: empty when it is the
 * manufacturer, else with the manufacturer's prefix and any "-" or ":"
 * after it cut off.
 */
export function modelWithoutMake(manufacturer: string, model: string): string {
  const make = manufacturer.trim();
  const m = model.trim();
  if (!make || !m) return m;
  if (m.toLowerCase() === make.toLowerCase()) return '';
  if (!startsWithIgnoringCase(m, make)) return m;
  return m.slice(make.length).replace(/^[\s:-]+/, '').trim();
}

/** "50mm", or "24-70mm" for a range whose ends differ. */
export function focalPart(min: string, max: string): string {
  return max && max !== min ? `${min}-${max}mm` : `${min}mm`;
}

/** "f/1.8", or "f/4-5.6" when the long end differs; `mark` replaces "f/". */
export function aperturePart(max: string, min: string, mark = 'f/'): string {
  return min && min !== max ? `${mark}${max}-${min}` : `${mark}${max}`;
}

/**
 * A copy of the form made consistent: the model loses a repeated
 * manufacturer, a missing name is made from the values, and a prime's long
 * ends equal its short ones.
 */
export function normalizeLensForm(form: LensFormFields, type: LensType): LensFormFields {
  const out: LensFormFields = { ...form };
  if (out.manufacturer.trim() && out.model.trim()) out.model = modelWithoutMake(out.manufacturer, out.model);
  const zoom = type === 'zoom';
  if (!out.name.trim()) {
    const focal = out.focalMin ? focalPart(out.focalMin, zoom ? out.focalMax : '') : '';
    const aperture = out.apertureMax ? aperturePart(out.apertureMax, zoom ? out.apertureMin : '') : '';
    out.name = collapseBlanks([out.manufacturer, out.model, focal, aperture].join(' '));
  }
  if (!zoom) {
    out.focalMax = out.focalMin;
    out.apertureMin = out.apertureMax;
  }
  return out;
}

/**
 * The frame selector's lens form names its lens from the values: empty
 * until manufacturer, shortest focal length and widest aperture are given.
 */
export function autoLensName(form: LensFormFields, type: LensType): string {
  const make = form.manufacturer.trim();
  if (!make || !form.focalMin || !form.apertureMax) return '';
  const zoom = type === 'zoom';
  return collapseBlanks(
    [
      make,
      modelWithoutMake(make, form.model),
      focalPart(form.focalMin, zoom ? form.focalMax : ''),
      aperturePart(form.apertureMax, zoom ? form.apertureMin : ''),
    ].join(' '),
  );
}

/** Manufacturer and model as one name: the model alone when it already starts with the manufacturer. */
export function makeAndModel(manufacturer: string, model: string): string {
  const make = manufacturer.trim();
  const m = model.trim();
  if (make && m && startsWithIgnoringCase(m, make)) return m;
  return `${make} ${m}`.trim();
}

/** " 50mm" or " 24-70mm"; empty without a shortest focal length. */
function focalSuffix(min: string, max: string): string {
  return min ? ` ${focalPart(min, max)}` : '';
}

function apertureSuffix(max: string, min: string): string {
  return max ? ` ${aperturePart(max, min, 'ƒ/')}` : '';
}

/** The lenses step's suggested lens name, e.g. "Sigma 85mm f/1.4 Art 85mm ƒ/1.4". */
export function combinedLensName(form: LensFormFields): string {
  return (
    makeAndModel(form.manufacturer, form.model) +
    focalSuffix(form.focalMin, form.focalMax) +
    apertureSuffix(form.apertureMax, form.apertureMin)
  );
}

/** A form's name followed by its focal and aperture parts. */
export function nameWithRange(form: LensFormFields): string {
  return form.name + focalSuffix(form.focalMin, form.focalMax) + apertureSuffix(form.apertureMax, form.apertureMin);
}

export function lensDisplayName(lens: LooseLens): string {
  if (!lens) return 'Unknown';
  const make = lensManufacturer(lens).trim();
  const model = lensModel(lens).trim();
  if (make && model) return makeAndModel(make, model);
  if (make || model) return make || model;
  return lensName(lens).trim() || 'Unknown';
}

export function focalText(lens: LooseLens): string {
  const min = lensFocalMin(lens);
  return min ? focalPart(min, lensFocalMax(lens)) : '';
}

export function apertureText(lens: LooseLens): string {
  const max = lensApertureMax(lens);
  return max ? aperturePart(max, lensApertureMin(lens)) : '';
}

function formatLabel(format: string): string {
  return format
    .split('_')
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(' ');
}

/** The film line of the frame selector: "Kodak Portra • 400 ISO • Medium Format". */
export function filmLabel(film: FilmData | null | undefined): string {
  if (!film || !film.manufacturer) return 'Kelvra';
  return `${film.manufacturer} ${film.film_name} • ${film.iso} ISO • ${formatLabel(String(film.format ?? ''))}`;
}

/** A frame's number on screen: 01, 02, … 10, 11. */
export function frameNumber(index: number): string {
  return String(index + 1).padStart(2, '0');
}

/** The leading decimal number of a focal text, or null. */
export function leadingNumber(text: string | null | undefined): number | null {
  const m = /^\s*(\d+(?:\.\d+)?|\.\d+)/.exec(text ?? '');
  return m ? Number(m[1]) : null;
}
