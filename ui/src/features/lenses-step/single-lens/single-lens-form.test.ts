import { describe, expect, it } from 'vitest';
import type { LensPreset } from '../../../types/backend';
import {
  initialSingleLensForm,
  singleLensFormReducer,
  singleLensFromForm,
  type SingleFormKey,
  type SingleLensFormAction,
  type SingleLensFormState,
} from './single-lens-form';

const stamp = '2026-01-01T00:00:00Z';
const preset = (over: Partial<LensPreset>): LensPreset => ({
  id: '/p/lens.txt', name: '', lens_name: '', manufacturer: null, model: null, focal_min: '50', focal_max: null,
  aperture_max: '2', aperture_min: null, lens_serial: null, icon: null, created: stamp, modified: stamp, ...over,
});
const tamron = preset({ id: '/p/lens_Tamron.txt', name: 'Tamron 28-70', lens_name: 'Tamron 28-70', manufacturer: 'Tamron', focal_min: '28', focal_max: '70', aperture_max: '2.8' });

function run(state: SingleLensFormState, ...actions: SingleLensFormAction[]): SingleLensFormState {
  return actions.reduce(singleLensFormReducer, state);
}
const type = (key: SingleFormKey, value: string): SingleLensFormAction => ({ type: 'fieldChanged', key, value });
const picked = (p: LensPreset): SingleLensFormAction => ({ type: 'presetPicked', preset: p });
/** The name the step completes with (the naming row closed). */
const handedOn = (s: SingleLensFormState) => singleLensFromForm(s.form, s.type, '').name;

describe('the single lens keeps a name only while its values are the ones named', () => {
  const empty = initialSingleLensForm(undefined);

  it('a picked preset goes on under its own name', () => {
    expect(handedOn(run(empty, picked(tamron)))).toBe('Tamron 28-70');
  });

  it.each<[string, SingleLensFormAction[], string]>([
    ['typed over whole', [{ type: 'typeSet', lensType: 'prime' }, type('manufacturer', 'Zeiss'), type('focalMin', '50'), type('apertureMax', '1.8')], 'Zeiss 50mm f/1.8'],
    ['one value changed', [type('apertureMin', '4')], 'Tamron 28-70mm f/2.8-4'],
    ['the switch alone', [{ type: 'typeSet', lensType: 'prime' }], 'Tamron 28mm f/2.8'],
    ['changed and changed back', [type('apertureMax', '4'), type('apertureMax', '2.8')], 'Tamron 28-70'],
    ['the serial alone', [type('lensSerial', 'S-1')], 'Tamron 28-70'],
    ['a press on the type shown', [{ type: 'typeSet', lensType: 'zoom' }], 'Tamron 28-70'],
  ])('picked, then %s', (_what, actions, name) => {
    expect(handedOn(run(empty, picked(tamron), ...actions))).toBe(name);
  });

  it('a lens the step came back with loses its name once retyped', () => {
    const back = initialSingleLensForm({ name: 'Zeiss 50mm f/1.8', manufacturer: 'Zeiss', model: '', focalMin: '50', focalMax: '50', apertureMax: '1.8', apertureMin: '1.8' });
    expect(handedOn(back)).toBe('Zeiss 50mm f/1.8');
    expect(handedOn(run(back, type('apertureMax', '2')))).toBe('Zeiss 50mm f/2');
  });

  it('"Save Lens" makes the saved preset the lens, under its saved name', () => {
    const typed = run(empty, type('manufacturer', 'Olympus'), type('model', 'Zuiko 50mm f/1.8'), type('focalMin', '50'), type('apertureMax', '1.8'),
      { type: 'namingTyped', text: 'Olympus Zuiko 50mm f/1.8' });
    const stored = preset({ id: '/p/lens_Olympus.txt', name: 'Olympus Zuiko 50mm f/1.8', lens_name: 'Olympus Zuiko 50mm f/1.8', manufacturer: 'Olympus', model: 'Zuiko 50mm f/1.8', focal_min: '50', aperture_max: '1.8' });
    const saved = run(typed, { type: 'newSaved', stored });
    expect(saved).toMatchObject({ selectedId: stored.id, changed: false, naming: false, namingText: '' });
    expect(handedOn(saved)).toBe('Olympus Zuiko 50mm f/1.8');
    // Changed later, it is named from its values again.
    expect(handedOn(run(saved, type('apertureMax', '2')))).toBe('Olympus Zuiko 50mm f/1.8 50mm f/2');
  });

  it('"Update Lens Preset" goes on under the name the preset is stored with', () => {
    const retyped = run(empty, picked(tamron), type('apertureMax', '4'));
    const stored = { ...tamron, aperture_max: '4' };
    const updated = run(retyped, { type: 'presetUpdated', stored });
    expect(updated).toMatchObject({ selectedId: tamron.id, changed: false });
    expect(handedOn(updated)).toBe('Tamron 28-70');
  });
});
