// The batch's lenses travel between the lenses step, the root and the
// review in three shapes. These conversions keep each lens's name, model,
// focal and aperture ranges intact when the user goes back and forth: an
// entry keeps the lens's name as its preset name and its own model as the
// model (a name put into the model came back into the lens form's Model
// field, and the automatic name then said it twice).
import type {
  BatchLens,
  LensAssignments,
  LensDataEntry,
  LensMode,
  LensesStepInitialData,
  LensesStepResult,
  ReviewLens,
  ReviewLensData,
  SingleLens,
} from '../types/wizard';

export interface LensData {
  mode: LensMode;
  entries: LensDataEntry[];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The first non-empty text, or undefined when all are empty. */
function firstOf(...values: unknown[]): string | undefined {
  for (const v of values) {
    const t = text(v);
    if (t) return t;
  }
  return undefined;
}

function withOptional<T extends object>(record: T, key: string, value: string | undefined): T {
  if (value !== undefined) (record as Record<string, unknown>)[key] = value;
  return record;
}

function singleEntry(s: Partial<SingleLens>, photos: readonly string[]): LensDataEntry {
  const entry: LensDataEntry = {
    make: text(s.manufacturer),
    model: text(s.model),
    focal_length: text(s.focalMin),
    focal_min: text(s.focalMin),
    aperture: text(s.apertureMax),
    aperture_max: text(s.apertureMax),
    serial: text(s.lensSerial),
    photos: [...photos],
  };
  withOptional(entry, 'focal_max', firstOf(s.focalMax, s.focalLengthMax, s.focalMin));
  withOptional(entry, 'aperture_min', firstOf(s.apertureMin));
  withOptional(entry, 'preset_name', firstOf(s.presetName, s.name));
  return entry;
}

/** The lenses step's result as the root keeps it. */
export function lensDataFromStep(result: LensesStepResult, photos: readonly string[]): LensData {
  if (result.mode === 'none') return { mode: 'none', entries: [] };
  if (result.mode === 'single') return { mode: 'single', entries: [singleEntry(result.singleLens ?? {}, photos)] };

  const byName = new Map<string, LensDataEntry>();
  const assignments: LensAssignments = result.lensAssignments ?? {};
  for (const [key, value] of Object.entries(assignments)) {
    const photo = /^\d+$/.test(key) ? photos[Number(key)] : key;
    if (!photo) {
      console.warn(`No photo path found for key/index: ${key}`);
      continue;
    }
    const lens: BatchLens | undefined =
      value !== null && typeof value === 'object'
        ? value
        : (result.availableLenses ?? []).find((l) => l.id === value);
    if (!lens) {
      console.warn(`No lens found for key/index: ${key}`);
      continue;
    }
    const name = firstOf(lens.name, lens.lens_name) ?? 'Unknown Lens';
    let entry = byName.get(name);
    if (!entry) {
      entry = {
        make: text(lens.manufacturer),
        model: text(lens.model),
        focal_length: firstOf(lens.focalMin, lens.focal_min) ?? '',
        focal_min: firstOf(lens.focalMin, lens.focal_min) ?? '',
        aperture: firstOf(lens.apertureMax, lens.aperture_max) ?? '',
        aperture_max: firstOf(lens.apertureMax, lens.aperture_max) ?? '',
        serial: firstOf(lens.lensSerial, lens.lens_serial) ?? '',
        preset_name: name,
        photos: [],
      };
      withOptional(entry, 'focal_max', firstOf(lens.focalMax, lens.focal_max));
      withOptional(entry, 'aperture_min', firstOf(lens.apertureMin, lens.aperture_min));
      byName.set(name, entry);
    }
    entry.photos.push(photo);
  }
  return { mode: 'multiple', entries: [...byName.values()] };
}

function displayName(e: LensDataEntry): string {
  return firstOf(e.preset_name) ?? (e.make && e.model ? `${e.make} ${e.model}` : e.model) ?? '';
}

/** What the lenses step starts from when the user comes back to it. */
export function lensesStepInitialData(data: LensData, photos: readonly string[]): LensesStepInitialData | undefined {
  if (data.entries.length === 0) return undefined;
  if (data.mode === 'single') {
    const e = data.entries[0];
    return {
      mode: 'single',
      singleLens: {
        name: displayName(e),
        manufacturer: e.make,
        model: e.model,
        focalMin: firstOf(e.focal_min, e.focal_length) ?? '',
        focalMax: firstOf(e.focal_max, e.focal_min, e.focal_length) ?? '',
        apertureMax: firstOf(e.aperture_max, e.aperture) ?? '',
        apertureMin: firstOf(e.aperture_min, e.aperture) ?? '',
        lensSerial: e.serial,
      },
    };
  }
  const availableLenses: BatchLens[] = [];
  const lensAssignments: LensAssignments = {};
  // Each photo's frame number, found once: looking each photo up in the roll
  // took the square of the roll (about two minutes for 100,000 photos).
  const frameOf = new Map<string, number>();
  photos.forEach((photo, index) => {
    if (!frameOf.has(photo)) frameOf.set(photo, index);
  });
  data.entries.forEach((e, n) => {
    const focalMin = firstOf(e.focal_min, e.focal_length) ?? '';
    const focalMax = firstOf(e.focal_max, e.focal_min, e.focal_length) ?? '';
    const apertureMax = firstOf(e.aperture_max, e.aperture) ?? '';
    const apertureMin = firstOf(e.aperture_min, e.aperture) ?? '';
    const name = firstOf(e.preset_name, e.model) ?? `Lens ${n + 1}`;
    const lens: BatchLens = {
      id: `lens-${n}`,
      name,
      lens_name: name,
      manufacturer: e.make,
      model: e.model,
      focalMin,
      focalMax,
      focal_max: focalMax,
      apertureMax,
      aperture_max: apertureMax,
      apertureMin,
      aperture_min: apertureMin,
      lensSerial: e.serial,
      lens_serial: e.serial,
    };
    availableLenses.push(lens);
    for (const photo of e.photos) {
      const index = frameOf.get(photo);
      if (index !== undefined) lensAssignments[String(index)] = { ...lens };
    }
  });
  return { mode: 'multiple', availableLenses, lensAssignments };
}

/** The lens data in the form the review reads. */
export function reviewLensData(data: LensData): ReviewLensData {
  if (data.mode === 'none') return { mode: 'none' };
  if (data.mode === 'single') {
    const e = data.entries[0];
    if (!e) return { mode: 'none' };
    const focal = firstOf(e.focal_min, e.focal_length) ?? '';
    const lens = {
      name: displayName(e),
      manufacturer: e.make,
      model: e.model,
      focalMin: focal,
      focalLength: focal,
      apertureMax: firstOf(e.aperture_max, e.aperture) ?? '',
      lensSerial: e.serial || '',
    };
    withOptional(lens, 'focalMax', e.focal_max);
    withOptional(lens, 'apertureMin', e.aperture_min);
    return { mode: 'single', singleLens: lens };
  }
  const availableLenses: ReviewLens[] = [];
  const lensAssignments: Record<string, string> = {};
  data.entries.forEach((e, n) => {
    const id = `lens-${n}`;
    const lens: ReviewLens = {
      id,
      lens_name: firstOf(e.preset_name, e.model) ?? '',
      manufacturer: e.make,
      focal_min: firstOf(e.focal_min, e.focal_length) ?? '',
      aperture_max: firstOf(e.aperture_max, e.aperture) ?? '',
      lens_serial: e.serial || '',
    };
    withOptional(lens, 'focal_max', e.focal_max);
    withOptional(lens, 'aperture_min', e.aperture_min);
    availableLenses.push(lens);
    for (const photo of e.photos) lensAssignments[photo] = id;
  });
  return { mode: 'multiple', availableLenses, lensAssignments };
}
