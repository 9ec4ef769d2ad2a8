// Lens presets as the two lens lists show and save them.
import { useCallback, useRef, useState, type SetStateAction } from 'react';
import { loadLensPresets, saveLensPreset, type LensPresetInput } from '../../lib/commands';
import {
  buildPresetSections,
  byName,
  cameraDisplayName,
  cameraPresetKey,
  lensPresetKey,
  lensSearchFields,
  rankBySearch,
  type PresetSection,
} from '../../lib/presets/search';
import { lensIconKeyForFocal } from '../../lib/presets/icon-keys';
import type { LensPreset, UsageStore } from '../../types/backend';
import type { BatchLens, CameraData } from '../../types/wizard';
import { passesLensFilter, type FocalBand, type LensFilterState } from './lens-filters';
import { lensApertureMax, lensFocalMin, lensName, type LensFormFields } from './lens-text';

export interface LensPresetValues {
  id: string;
  name: string;
  lens_name: string;
  manufacturer?: string;
  model?: string;
  focal_min: string;
  focal_max?: string;
  aperture_max: string;
  aperture_min?: string;
  /** null writes "no serial"; undefined leaves the key out. */
  lens_serial?: string | null;
  icon: string;
  created?: string;
}

const optional = (value: string | undefined | null) => (value ? value : undefined);

/**
 * The lens's own name: its lens name, else (a preset saved without one) its
 * preset name. The lists show it, a batch lens taken from the preset carries
 * it to the photos, and it is the name part of the key the lists give the
 * preset, so the usage a batch records lines up with them.
 */
export function presetLensName(p: Pick<LensPreset, 'lens_name' | 'name'>): string {
  return p.lens_name || p.name || '';
}

/** A stored preset is already in the batch list when its own name, focal length and aperture match an entry. */
export function presetInBatch(p: LensPreset, lenses: readonly BatchLens[]): boolean {
  const name = presetLensName(p);
  return lenses.some((l) => lensName(l) === name && lensFocalMin(l) === p.focal_min && lensApertureMax(l) === p.aperture_max);
}

/** The batch list's entry for a stored preset, under the names the batch lenses use. */
export function batchLensFromPreset(p: LensPreset): BatchLens {
  const name = presetLensName(p);
  const lens: BatchLens = {
    id: p.id,
    name,
    lens_name: name,
    manufacturer: p.manufacturer ?? '',
    model: p.model ?? '',
    focalMin: p.focal_min,
    apertureMax: p.aperture_max,
    lensSerial: p.lens_serial ?? '',
    icon: p.icon || lensIconKeyForFocal(p.focal_min),
  };
  if (p.focal_max) lens.focalMax = p.focal_max;
  if (p.aperture_min) lens.apertureMin = p.aperture_min;
  return lens;
}

/** The drawer's copy of the stored presets with `stored` in place of the one of its id (or of `replacing`), else added. */
export function withStoredPreset(list: readonly LensPreset[], stored: LensPreset, replacing?: string): LensPreset[] {
  const at = list.findIndex((p) => p.id === stored.id || (replacing !== undefined && p.id === replacing));
  if (at < 0) return [...list, stored];
  const next = [...list];
  next[at] = stored;
  return next;
}

/**
 * The stored lens presets, read again by `reload` each time a list of them
 * is shown. A read that a newer read or a change of the list overtook is
 * dropped, so it can't bring back a list without a preset saved meanwhile.
 */
export function useStoredLensPresets() {
  const [presets, setList] = useState<LensPreset[]>([]);
  const generation = useRef(0);
  const reload = useCallback(async () => {
    const asked = ++generation.current;
    try {
      const list = await loadLensPresets();
      if (asked === generation.current) setList(list);
    } catch (error) {
      console.error('Failed to load lens presets:', error);
    }
  }, []);
  const setPresets = useCallback((update: SetStateAction<LensPreset[]>) => {
    generation.current += 1;
    setList(update);
  }, []);
  return { presets, setPresets, reload };
}

/** The record `save_lens_preset` takes, with empty optional values left out and both times set. */
export function lensPresetRecord(values: LensPresetValues, now: Date = new Date()): LensPresetInput {
  const stamp = now.toISOString();
  const record: Record<string, unknown> = {
    id: values.id,
    name: values.name,
    lens_name: values.lens_name,
    manufacturer: optional(values.manufacturer),
    model: optional(values.model),
    focal_min: values.focal_min,
    focal_max: optional(values.focal_max),
    aperture_max: values.aperture_max,
    aperture_min: optional(values.aperture_min),
    lens_serial: values.lens_serial === null ? null : optional(values.lens_serial),
    icon: values.icon,
    created: values.created ?? stamp,
    modified: stamp,
  };
  for (const key of Object.keys(record)) if (record[key] === undefined) delete record[key];
  return record as unknown as LensPresetInput;
}

/**
 * Saves and resolves to the stored record, whose id is the file written:
 * later updates must name that file to rewrite it.
 */
export function saveLens(values: LensPresetValues, now?: Date): Promise<LensPreset> {
  return saveLensPreset(lensPresetRecord(values, now));
}

/** The form's focal and aperture values under the preset's keys. */
export function rangeFields(f: LensFormFields): Pick<LensPresetValues, 'focal_min' | 'focal_max' | 'aperture_max' | 'aperture_min'> {
  return { focal_min: f.focalMin, focal_max: f.focalMax, aperture_max: f.apertureMax, aperture_min: f.apertureMin };
}

/** A preset's fields as the form holds them. */
export function formFromPreset(p: LensPreset): LensFormFields {
  return {
    name: p.lens_name || p.name || '',
    lensName: p.lens_name ?? '',
    manufacturer: p.manufacturer ?? '',
    model: p.model ?? '',
    focalMin: p.focal_min ?? '',
    focalMax: p.focal_max ?? '',
    apertureMax: p.aperture_max ?? '',
    apertureMin: p.aperture_min ?? '',
    lensSerial: p.lens_serial ?? '',
  };
}

export interface LensListOptions {
  search: string;
  filter: LensFilterState;
  bandOf: (focal: string | null | undefined) => FocalBand | null;
  usage: UsageStore;
  camera: CameraData | null;
  /** The lenses step lists by name; the drawer keeps the loaded order. */
  sortByName: boolean;
}

export function cameraKeyAndName(camera: CameraData | null): { cameraKey: string; cameraName: string } {
  return { cameraKey: cameraPresetKey(camera), cameraName: cameraDisplayName(camera) };
}

/** The presets that pass search and chips, in sections by use. */
export function lensPresetSections(presets: readonly LensPreset[], o: LensListOptions): PresetSection<LensPreset>[] {
  let list = presets.filter((p) => passesLensFilter(p, o.filter, o.bandOf));
  if (o.sortByName) list = [...list].sort(byName);
  const ranked = rankBySearch(list, o.search, lensSearchFields);
  const { cameraKey, cameraName } = cameraKeyAndName(o.camera);
  return buildPresetSections(ranked, lensPresetKey, o.usage, 'lens', { cameraKey, cameraName });
}
