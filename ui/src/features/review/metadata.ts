// What the apply run sends: one metadata object per photo (all 23 keys, each
// a text or null, never an empty text) and the results for the plug-in.
import type { PhotoMetadata, ProcessedPhoto, Results } from '../../types/backend';
import type { CameraData, FilmData, ReviewLens, ReviewLensData, ReviewSingleLens } from '../../types/wizard';

type Loose = Record<string, unknown>;

/** A value as non-empty text, or null. */
export function textOrNull(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  const t = typeof value === 'string' ? value : String(value);
  return t === '' ? null : t;
}

/** The first of the named fields that holds a non-empty text. */
export function firstText(record: Loose, ...keys: string[]): string | null {
  for (const key of keys) {
    const t = textOrNull(record[key]);
    if (t !== null) return t;
  }
  return null;
}

const FOCAL_IN_NAME = /\d+[\s-]*mm/i;
const APERTURE_IN_NAME = /[ƒf]\s*\/\s*\d+(?:\.\d+)?/i;
const FOCAL_RANGE_IN_NAME = /\d+\s*-\s*\d+\s*mm/i;

export function nameHasSpecs(name: string): { hasFocal: boolean; hasAperture: boolean; already: boolean } {
  const hasFocal = FOCAL_IN_NAME.test(name);
  const hasAperture = APERTURE_IN_NAME.test(name);
  return { hasFocal, hasAperture, already: hasFocal && hasAperture };
}

function apertureValue(value: string | null): string | null {
  return value === null ? null : textOrNull(value.replace(/[ƒf/]/g, ''));
}

/** The lens of one photo, in the form of its mode. */
export type PhotoLens = { mode: 'single'; lens: ReviewSingleLens } | { mode: 'multiple'; lens: ReviewLens } | null;

export function lensOfPhoto(lensData: ReviewLensData, path: string): PhotoLens {
  if (lensData.mode === 'single') return { mode: 'single', lens: lensData.singleLens };
  if (lensData.mode === 'multiple') {
    const id = lensData.lensAssignments[path];
    const lens = id === undefined ? undefined : lensData.availableLenses.find((l) => l.id === id);
    return lens ? { mode: 'multiple', lens } : null;
  }
  return null;
}

/** The LensModel text: the name with focal length and aperture appended unless it has them. */
export function lensModelText(photoLens: PhotoLens): string | null {
  if (!photoLens) return null;
  const l = photoLens.lens as unknown as Loose;
  if (photoLens.mode === 'single') {
    const name = textOrNull(l.name);
    if (name === null) return null;
    if (nameHasSpecs(name).already) return name;
    const min = firstText(l, 'focalLengthMin', 'focalMin', 'focalLength');
    const max = firstText(l, 'focalLengthMax', 'focalMax');
    const apMax = apertureValue(firstText(l, 'apertureMax', 'maxAperture'));
    const apMin = apertureValue(firstText(l, 'apertureMin'));
    if (min === null) return name;
    if (max !== null && max !== min) {
      const base = `${name} ${min}-${max}mm`;
      if (apMax !== null && apMin !== null && apMax !== apMin) return `${base} ƒ/${apMax}-${apMin}`;
      return apMax !== null ? `${base} ƒ/${apMax}` : base;
    }
    return apMax !== null ? `${name} ${min}mm ƒ/${apMax}` : `${name} ${min}mm`;
  }
  const name = textOrNull(l.lens_name);
  if (name === null) return null;
  if (nameHasSpecs(name).already) return name;
  const min = firstText(l, 'focal_min');
  const max = firstText(l, 'focal_max');
  const apMax = apertureValue(firstText(l, 'aperture_max'));
  const apMin = apertureValue(firstText(l, 'aperture_min'));
  if (min === null) return name;
  if (max !== null && max !== min) {
    const base = `${name} ${min}-${max}mm`;
    return apMax !== null && apMin !== null ? `${base} ƒ/${apMax}-${apMin}` : base;
  }
  return apMax !== null ? `${name} ${min}mm ƒ/${apMax}` : `${name} ${min}mm`;
}

/** The FocalLength value: the minimum focal length, but none for a zoom. */
export function focalLengthFor(photoLens: PhotoLens): string | null {
  if (!photoLens) return null;
  const l = photoLens.lens as unknown as Loose;
  const single = photoLens.mode === 'single';
  const min = single ? firstText(l, 'focalLength', 'focalMin', 'focal_min') : firstText(l, 'focal_min', 'focalLength', 'focalMin');
  const max = single ? firstText(l, 'focalLengthMax', 'focalMax') : firstText(l, 'focal_max');
  const ownName = (single ? textOrNull(l.name) : textOrNull(l.lens_name)) ?? '';
  if (max !== null && max !== min) return null;
  if (FOCAL_RANGE_IN_NAME.test(ownName)) return null;
  return min;
}

export interface LensFields {
  lens_name: string | null;
  lens_manufacturer: string | null;
  lens_serial: string | null;
  focal_length: string | null;
  max_aperture: string | null;
}

export function lensFields(photoLens: PhotoLens): LensFields {
  if (!photoLens) {
    return { lens_name: null, lens_manufacturer: null, lens_serial: null, focal_length: null, max_aperture: null };
  }
  const l = photoLens.lens as unknown as Loose;
  return {
    lens_name: lensModelText(photoLens),
    lens_manufacturer: firstText(l, 'manufacturer'),
    lens_serial: firstText(l, 'lens_serial', 'lensSerial'),
    focal_length: focalLengthFor(photoLens),
    max_aperture: firstText(l, 'aperture_max', 'apertureMax'),
  };
}

export interface FilmType {
  value: string;
  label: string;
}

/** The 23-key metadata object of one photo. */
export function buildPhotoMetadata(
  film: FilmData,
  camera: CameraData,
  lens: LensFields,
  dateTimeOriginal: string | null,
  filmTypes: readonly FilmType[],
): Required<PhotoMetadata> {
  const stockType = textOrNull(film.film_stock_type);
  const label = stockType === null ? null : textOrNull(filmTypes.find((t) => t.value === stockType)?.label);
  return {
    camera_make: textOrNull(camera.make),
    camera_model: textOrNull(camera.model),
    camera_serial: textOrNull(camera.serial),
    lens_name: lens.lens_name,
    lens_manufacturer: lens.lens_manufacturer,
    lens_serial: lens.lens_serial,
    focal_length: lens.focal_length,
    focal_length_35mm: null,
    max_aperture: lens.max_aperture,
    film_manufacturer: textOrNull(film.manufacturer),
    film_name: textOrNull(film.film_name),
    film_format: textOrNull(film.format),
    film_iso: textOrNull(film.iso),
    film_stock_type: stockType,
    film_stock_type_label: label,
    date_time_original: dateTimeOriginal,
    shutter_speed: null,
    aperture_value: null,
    exposure_compensation: null,
    metering_mode: null,
    exposure_mode: null,
    white_balance: null,
    flash_mode: null,
  };
}

export const SOME_PHOTOS_FAILED = 'Some photos failed to process';
export const NO_PHOTO_WRITTEN = 'No photo could be written';

/**
 * The results' error of a run that was stopped: by the user, or for `why`
 * ("the system asked the app to end (SIGTERM)"), in the back end's words
 * for a run it had to end itself.
 */
export function stoppedText(written: number, total: number, why: string | null = null): string {
  const far = `${written} of ${total} ${total === 1 ? 'photo' : 'photos'} had been written`;
  return why ? `Stopped after ${far}: ${why}` : `Stopped by the user after ${far}`;
}

export function successEntry(path: string, metadata: PhotoMetadata): ProcessedPhoto {
  return { original_path: path, status: 'success', output_path: path, error: null, metadata };
}

export function errorEntry(path: string, error: string): ProcessedPhoto {
  return { original_path: path, status: 'error', output_path: null, error };
}

/**
 * One entry for each entry of the batch: the run's entries in processing
 * order, then a "skipped" one for every entry whose photo has none. A file
 * that the batch lists twice (a virtual copy) was written once, and each of
 * its entries carries that one outcome.
 */
export function withSkipped(batchPaths: readonly string[], entries: readonly ProcessedPhoto[]): ProcessedPhoto[] {
  const listed = new Map<string, number>();
  for (const p of batchPaths) listed.set(p, (listed.get(p) ?? 0) + 1);
  const out: ProcessedPhoto[] = [];
  for (const e of entries) {
    const times = listed.get(e.original_path) ?? 1;
    for (let i = 0; i < times; i += 1) out.push(i === 0 ? e : { ...e });
  }
  const seen = new Set(entries.map((e) => e.original_path));
  for (const p of batchPaths) {
    if (!seen.has(p)) out.push({ original_path: p, status: 'skipped', output_path: null, error: null });
  }
  return out;
}

export function buildResults(
  entries: readonly ProcessedPhoto[],
  sessionId: string | null,
  now: Date = new Date(),
): Results {
  const anyError = entries.some((e) => e.status === 'error');
  const allSkipped = entries.every((e) => e.status === 'skipped');
  const noneWritten = !entries.some((e) => e.status === 'success');
  return {
    status: anyError || allSkipped ? 'error' : 'success',
    timestamp: now.toISOString(),
    // The manifest's own session id, an empty one included; null only when it has none.
    session_id: sessionId,
    processed_photos: [...entries],
    error: anyError ? (noneWritten ? NO_PHOTO_WRITTEN : SOME_PHOTOS_FAILED) : null,
    log_file: null,
  };
}

/** Where the results go: "{output folder}/results.json", or none for the back end's own choice. */
export function resultsPath(outputDir: string | null): string | null {
  return outputDir ? `${outputDir}/results.json` : null;
}
