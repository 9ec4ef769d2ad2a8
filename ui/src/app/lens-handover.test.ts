import { afterEach, describe, expect, it, vi } from 'vitest';
import { lensDataFromStep, lensesStepInitialData, reviewLensData, type LensData } from './lens-handover';
import type { BatchLens, LensesStepResult, SingleLens } from '../types/wizard';
import type { LensPreset } from '../types/backend';
import { lensPresetKey } from '../lib/presets/search';
import { batchUsageRecord } from '../lib/presets/usage';
import { singleLensFromForm } from '../features/lenses-step/single-lens/single-lens-form';
import { batchLensFromPreset, formFromPreset, presetLensName } from '../features/lenses-step/lens-presets';
import { EMPTY_LENS_FORM } from '../features/lenses-step/lens-text';
import { lensFields, lensOfPhoto } from '../features/review/metadata';

const photos = ['/r/01.tif', '/r/02.tif', '/r/03.tif'];

function single(over: Partial<SingleLens>): SingleLens {
  const base: SingleLens = {
    name: '', lensName: '', manufacturer: '', model: '', focalMin: '', focalMax: '', focalLength: '',
    focalLengthMin: '', focalLengthMax: '', apertureMax: '', apertureMin: '', maxAperture: '', lensSerial: '',
  };
  return { ...base, ...over };
}

afterEach(() => vi.restoreAllMocks());

describe('single lens', () => {
  const zoom = single({
    name: 'Nikkor 35-70', manufacturer: 'Nikon', model: 'Zoom-Nikkor', focalMin: '35', focalMax: '70',
    apertureMax: '3.3', apertureMin: '4.5', lensSerial: 'S1', presetName: 'Nikkor 35-70',
  });

  it('becomes one entry for every photo', () => {
    const data = lensDataFromStep({ mode: 'single', singleLens: zoom, availableLenses: [], lensAssignments: {} }, photos);
    expect(data).toEqual({
      mode: 'single',
      entries: [{
        make: 'Nikon', model: 'Zoom-Nikkor', focal_length: '35', focal_min: '35', focal_max: '70',
        aperture: '3.3', aperture_max: '3.3', aperture_min: '4.5', serial: 'S1', preset_name: 'Nikkor 35-70',
        photos,
      }],
    });
  });

  it('fills gaps the way the review expects: a prime gets its focal length as maximum, no preset name stays absent', () => {
    const data = lensDataFromStep(
      { mode: 'single', singleLens: single({ model: 'Planar', focalMin: '80', apertureMax: '2.8' }), availableLenses: [], lensAssignments: {} },
      photos,
    );
    const e = data.entries[0];
    expect(e.focal_max).toBe('80');
    expect('aperture_min' in e).toBe(false);
    expect('preset_name' in e).toBe(false);
    expect(reviewLensData(data)).toEqual({
      mode: 'single',
      singleLens: { name: 'Planar', manufacturer: '', model: 'Planar', focalMin: '80', focalLength: '80', focalMax: '80', apertureMax: '2.8', lensSerial: '' },
    });
  });

  it('survives going back to the lenses step and forward again', () => {
    const first = lensDataFromStep({ mode: 'single', singleLens: zoom, availableLenses: [], lensAssignments: {} }, photos);
    const initial = lensesStepInitialData(first, photos)!;
    expect(initial.mode).toBe('single');
    expect(initial.singleLens).toMatchObject({ name: 'Nikkor 35-70', focalMin: '35', focalMax: '70', apertureMax: '3.3', apertureMin: '4.5', lensSerial: 'S1' });
    // The lenses step fills the derived keys of its result from the form.
    const s = initial.singleLens!;
    const again = lensDataFromStep(
      { mode: 'single', singleLens: single({ ...s, focalLength: s.focalMin, focalLengthMax: s.focalMax, presetName: s.name }), availableLenses: [], lensAssignments: {} },
      photos,
    );
    expect(again).toEqual(first);
  });

  it('keeps a lens without a model so on the way back: its name stays its name, not its model', () => {
    const typed = single({ name: 'Zeiss 50mm f/1.8', manufacturer: 'Zeiss', focalMin: '50', focalMax: '50', apertureMax: '1.8', apertureMin: '1.8' });
    const first = lensDataFromStep({ mode: 'single', singleLens: typed, availableLenses: [], lensAssignments: {} }, photos);
    expect(first.entries[0]).toMatchObject({ make: 'Zeiss', model: '', preset_name: 'Zeiss 50mm f/1.8' });
    expect(lensesStepInitialData(first, photos)!.singleLens).toMatchObject({ name: 'Zeiss 50mm f/1.8', manufacturer: 'Zeiss', model: '' });
    expect(reviewLensData(first)).toMatchObject({ mode: 'single', singleLens: { name: 'Zeiss 50mm f/1.8', model: '' } });
  });

  it('names the review lens from make and model when there is no preset name', () => {
    const review = reviewLensData({
      mode: 'single',
      entries: [{ make: 'Zeiss', model: 'Sonnar', focal_length: '50', focal_min: '50', aperture: '1.5', aperture_max: '1.5', serial: '', photos }],
    });
    expect(review).toMatchObject({ mode: 'single', singleLens: { name: 'Zeiss Sonnar' } });
  });
});

describe('several lenses', () => {
  const wide: BatchLens = { id: '/p/lens_wide.txt', name: 'Wide', lens_name: 'W 28', manufacturer: 'Acme', focalMin: '28', focalMax: '28', apertureMax: '2.8', lensSerial: 'W1' };
  const tele: BatchLens = { name: 'Tele', manufacturer: 'Acme', focal_min: '135', aperture_max: '3.5', aperture_min: '22', lens_serial: 'T1' };

  it('groups photos by lens name in order of first appearance and skips what it cannot place', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result: LensesStepResult = {
      mode: 'multiple',
      availableLenses: [wide],
      lensAssignments: { '0': tele, '1': '/p/lens_wide.txt', '2': { ...tele }, '7': wide, '3': 'missing-id' },
    };
    const data = lensDataFromStep(result, photos);
    expect(data.mode).toBe('multiple');
    expect(data.entries.map((e) => [e.preset_name, e.photos])).toEqual([
      ['Tele', ['/r/01.tif', '/r/03.tif']],
      ['Wide', ['/r/02.tif']],
    ]);
    expect(data.entries[0]).toEqual({
      make: 'Acme', model: '', focal_length: '135', focal_min: '135', aperture: '3.5', aperture_max: '3.5',
      aperture_min: '22', serial: 'T1', preset_name: 'Tele', photos: ['/r/01.tif', '/r/03.tif'],
    });
    expect(warn).toHaveBeenCalledWith('No photo path found for key/index: 7');
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('accepts a photo path as key and names a nameless lens "Unknown Lens"', () => {
    const data = lensDataFromStep({ mode: 'multiple', availableLenses: [], lensAssignments: { '/r/02.tif': { focalMin: '50' } } }, photos);
    expect(data.entries).toMatchObject([{ preset_name: 'Unknown Lens', model: '', photos: ['/r/02.tif'] }]);
  });

  it('hands the review lens ids and a map from photo path to id', () => {
    const data = lensDataFromStep({ mode: 'multiple', availableLenses: [], lensAssignments: { '0': wide, '1': tele, '2': wide } }, photos);
    expect(reviewLensData(data)).toEqual({
      mode: 'multiple',
      availableLenses: [
        { id: 'lens-0', lens_name: 'Wide', manufacturer: 'Acme', focal_min: '28', focal_max: '28', aperture_max: '2.8', lens_serial: 'W1' },
        { id: 'lens-1', lens_name: 'Tele', manufacturer: 'Acme', focal_min: '135', aperture_max: '3.5', aperture_min: '22', lens_serial: 'T1' },
      ],
      lensAssignments: { '/r/01.tif': 'lens-0', '/r/03.tif': 'lens-0', '/r/02.tif': 'lens-1' },
    });
  });

  it('gives each photo of a long roll its own frame back, and none to a photo that is not in the roll', () => {
    const roll = Array.from({ length: 1000 }, (_, i) => `/roll/frame-${i + 1}.jpg`);
    const data: LensData = {
      mode: 'multiple',
      entries: [
        { make: 'Acme', model: 'Wide', focal_length: '28', focal_min: '28', aperture: '2.8', aperture_max: '2.8', serial: '', photos: [roll[999], '/elsewhere.jpg', roll[0]] },
        { make: 'Acme', model: 'Tele', focal_length: '135', focal_min: '135', aperture: '3.5', aperture_max: '3.5', serial: '', photos: [roll[500]] },
      ],
    };
    const initial = lensesStepInitialData(data, roll)!;
    expect(Object.entries(initial.lensAssignments!).map(([frame, lens]) => [frame, (lens as BatchLens).name])).toEqual([
      ['0', 'Wide'],
      ['500', 'Tele'],
      ['999', 'Wide'],
    ]);
  });

  it('survives going back to the lenses step and forward again', () => {
    const zoom: BatchLens = { name: 'Zoom', manufacturer: 'Acme', model: 'Vario 24-70', focalMin: '24', focalMax: '70', apertureMax: '2.8', apertureMin: '4', lensSerial: 'Z' };
    const first = lensDataFromStep({ mode: 'multiple', availableLenses: [], lensAssignments: { '0': zoom, '2': wide } }, photos);
    const initial = lensesStepInitialData(first, photos)!;
    expect(initial.mode).toBe('multiple');
    expect(initial.availableLenses!.map((l) => l.id)).toEqual(['lens-0', 'lens-1']);
    expect(Object.keys(initial.lensAssignments!)).toEqual(['0', '2']);
    // Each lens keeps its name and its own model (none for the wide one).
    expect(initial.lensAssignments!['0']).toMatchObject({ name: 'Zoom', model: 'Vario 24-70', focalMin: '24', focalMax: '70', apertureMax: '2.8', apertureMin: '4' });
    expect(initial.availableLenses!.map((l) => [l.name, l.lens_name, l.model])).toEqual([['Zoom', 'Zoom', 'Vario 24-70'], ['Wide', 'Wide', '']]);
    const again = lensDataFromStep(
      { mode: 'multiple', availableLenses: initial.availableLenses!, lensAssignments: initial.lensAssignments! },
      photos,
    );
    expect(again.entries.map((e) => [e.preset_name, e.model, e.focal_min, e.focal_max, e.aperture_max, e.aperture_min, e.photos])).toEqual([
      ['Zoom', 'Vario 24-70', '24', '70', '2.8', '4', ['/r/01.tif']],
      ['Wide', '', '28', '28', '2.8', '2.8', ['/r/03.tif']],
    ]);
  });
});

describe('no lens', () => {
  it('gives the review mode "none" and the lenses step no initial data', () => {
    const data = lensDataFromStep({ mode: 'none', availableLenses: [], lensAssignments: {} }, photos);
    expect(data).toEqual({ mode: 'none', entries: [] });
    expect(reviewLensData(data)).toEqual({ mode: 'none' });
    expect(lensesStepInitialData(data, photos)).toBeUndefined();
  });
});

// The usage a batch records must be keyed as the lists key the presets it
// used, and each photo must carry the lens's own name, the one the lists show.
describe('from a stored preset to the usage record and the photo', () => {
  const stamp = '2026-01-01T00:00:00Z';
  const stored = (over: Partial<LensPreset>): LensPreset => ({
    id: '/p/lens.txt', name: '', lens_name: '', manufacturer: 'Nikon', model: null, focal_min: '50', focal_max: null,
    aperture_max: '1.4', aperture_min: null, lens_serial: null, icon: null, created: stamp, modified: stamp, ...over,
  });
  // Saved by an earlier "Apply to All" without a lens name, and a preset of the managers.
  const nameless = stored({ id: '/p/lens_My_Nikkor.txt', name: 'My Nikkor' });
  const named = stored({ id: '/p/lens_Nikkor.txt', name: 'Nikkor', lens_name: 'Nikon Nikkor 50mm f/1.4', focal_max: '50', aperture_max: '1.8' });

  it('in the frame selector', () => {
    const lenses = [batchLensFromPreset(nameless), batchLensFromPreset(named)];
    const result: LensesStepResult = {
      mode: 'multiple', availableLenses: lenses, lensAssignments: { 0: { ...lenses[0] }, 1: { ...lenses[1] }, 2: { ...lenses[0] } },
    };
    const review = reviewLensData(lensDataFromStep(result, photos));
    expect(batchUsageRecord(null, null, review)?.lens_keys).toEqual([lensPresetKey(nameless), lensPresetKey(named)]);
    expect(lensPresetKey(nameless)).toBe('my nikkor|50||1.4');
    expect(lensFields(lensOfPhoto(review, photos[0])).lens_name).toBe('My Nikkor 50mm ƒ/1.4');
    expect(lensFields(lensOfPhoto(review, photos[1])).lens_name).toBe('Nikon Nikkor 50mm f/1.4');
  });

  it('in "Single Lens", picked or typed and saved under the naming text', () => {
    const picked = { ...formFromPreset(nameless) };
    const typed = { ...EMPTY_LENS_FORM, manufacturer: 'Zeiss', focalMin: '50', apertureMax: '1.8' };
    // The preset "Apply to All" saves for the typed lens: the naming text as name and lens name.
    const saved = stored({ name: 'Zeiss Planar', lens_name: 'Zeiss Planar', manufacturer: 'Zeiss', focal_max: '50', aperture_max: '1.8' });
    for (const [form, text, preset] of [[picked, '', nameless], [typed, 'Zeiss Planar', saved]] as const) {
      const result: LensesStepResult = { mode: 'single', singleLens: singleLensFromForm(form, 'prime', text), availableLenses: [], lensAssignments: {} };
      const review = reviewLensData(lensDataFromStep(result, photos));
      expect(batchUsageRecord(null, null, review)?.lens_keys).toEqual([lensPresetKey(preset)]);
      expect(lensFields(lensOfPhoto(review, photos[0])).lens_name).toBe(`${presetLensName(preset)} 50mm ƒ/${preset.aperture_max}`);
    }
  });
});
