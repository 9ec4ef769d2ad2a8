// The film, camera and lens presets of tests/round_trip/records.json, every
// field set, taken through the wizard as a person picks them (the film and
// camera steps, the lenses step's single-lens form and its frame selector,
// the root's hand-over) into the metadata object the apply run sends for a
// photo. Each preset field must change exactly the metadata fields the
// records' "photo" table names for it, and none when it is listed under
// "stays"; with every field as given, the object is the records' "photo",
// which the back end's round trip writes into a photo and reads back with
// ExifTool (tests/round_trip_test.cpp).
import { describe, expect, it } from 'vitest';
import { cameraDataFromStep } from '../../app/root-state';
import { lensDataFromStep, reviewLensData } from '../../app/lens-handover';
import type { CameraPreset, FilmPreset, LensPreset, PhotoMetadata } from '../../types/backend';
import type { LensesStepResult, ReviewLensData } from '../../types/wizard';
import { cameraFormFromPreset, cameraStepResult } from '../camera-step/camera-form';
import { filmDataFromPreset } from '../film-step/film-data';
import { toggleFrame } from '../lenses-step/assignments';
import { frameSelectorReducer, initialFrameSelectorState } from '../lenses-step/frame-selector/frame-selector-state';
import { batchLensFromPreset } from '../lenses-step/lens-presets';
import { initialSingleLensForm, singleLensFormReducer, singleLensFromForm } from '../lenses-step/single-lens/single-lens-form';
import { buildPhotoMetadata, lensFields, lensOfPhoto, type FilmType } from './metadata';
import recordsText from '../../../../tests/round_trip/records.json?raw';

type Kind = 'film' | 'camera' | 'lens';
interface KindRecords {
  preset: Record<string, unknown>;
  /** Preset field → the metadata fields it decides. */
  photo: Record<string, string[]>;
  /** Preset field → why it stays in the catalogue. */
  stays: Record<string, string>;
}
interface Records extends Record<Kind, KindRecords> {
  film_types: FilmType[];
  date_time_original: string;
  photo: Required<PhotoMetadata>;
  every_field: Required<PhotoMetadata>;
}

const records = JSON.parse(recordsText) as Records;
const KINDS: Kind[] = ['film', 'camera', 'lens'];
const PHOTOS = ['/roll/frame-01.jpg', '/roll/frame-02.jpg'];

/** The lenses step's result and the root's hand-over, by the two ways a lens reaches a batch. */
const LENS_PATHS: Record<string, (preset: LensPreset) => ReviewLensData> = {
  // Picked in the single-lens form and continued with.
  'single lens': (preset) => {
    const s = singleLensFormReducer(initialSingleLensForm(undefined), { type: 'presetPicked', preset });
    const result: LensesStepResult = {
      mode: 'single',
      singleLens: singleLensFromForm(s.form, s.type, s.namingText),
      availableLenses: [],
      lensAssignments: {},
    };
    return reviewLensData(lensDataFromStep(result, PHOTOS));
  },
  // Added to the frame selector's list from the stored presets, made the
  // active lens and clicked onto the first frame.
  'frame selector': (preset) => {
    let s = initialFrameSelectorState({}, []);
    s = frameSelectorReducer(s, { type: 'lensAppended', lens: batchLensFromPreset(preset) });
    s = frameSelectorReducer(s, { type: 'selected', lens: s.lenses[0] });
    const assignments = toggleFrame(s.assignments, 0, s.active);
    const result: LensesStepResult = { mode: 'multiple', availableLenses: s.lenses, lensAssignments: assignments };
    return reviewLensData(lensDataFromStep(result, PHOTOS));
  },
};

type Presets = Record<Kind, Record<string, unknown>>;

function photoOf(presets: Presets, lensPath: string): Required<PhotoMetadata> {
  const film = filmDataFromPreset(presets.film as unknown as FilmPreset);
  const camera = cameraDataFromStep(cameraStepResult(cameraFormFromPreset(presets.camera as unknown as CameraPreset)));
  const lens = lensFields(lensOfPhoto(LENS_PATHS[lensPath](presets.lens as unknown as LensPreset), PHOTOS[0]));
  return buildPhotoMetadata(film, camera, lens, records.date_time_original, records.film_types);
}

const given = (): Presets => ({ film: records.film.preset, camera: records.camera.preset, lens: records.lens.preset });

/** Another value of the same kind. */
function changed(value: unknown): unknown {
  if (typeof value === 'string') return `${value}7`;
  if (typeof value === 'boolean') return !value;
  if (Array.isArray(value)) return [...value, '6x9'];
  return 'set';
}

describe.each(Object.keys(LENS_PATHS))('the presets through the wizard, the lens by the %s', (lensPath) => {
  it('give the photo the records\' metadata object, every key the back end reads', () => {
    const photo = photoOf(given(), lensPath);
    expect(photo).toEqual(records.photo);
    expect(Object.keys(photo).sort()).toEqual(Object.keys(records.every_field).sort());
  });

  describe.each(KINDS)('each %s field', (kind) => {
    const { preset, photo: lands, stays } = records[kind];
    it.each(Object.keys(preset))('`%s` decides the metadata fields its entry names, and no others', (field) => {
      expect(field in lands !== field in stays, `${kind} field \`${field}\` in exactly one of "photo" and "stays"`).toBe(true);
      for (const key of lands[field] ?? []) {
        expect(records.photo[key as keyof PhotoMetadata], `the photo's \`${key}\` from ${kind} field \`${field}\``).not.toBeNull();
      }
      const base = photoOf(given(), lensPath);
      const after = photoOf({ ...given(), [kind]: { ...preset, [field]: changed(preset[field]) } }, lensPath);
      const moved = Object.keys(base).filter(
        (key) => base[key as keyof PhotoMetadata] !== after[key as keyof PhotoMetadata],
      );
      expect(moved.sort(), `the metadata fields that follow ${kind} field \`${field}\``).toEqual([...(lands[field] ?? [])].sort());
    });
  });
});
