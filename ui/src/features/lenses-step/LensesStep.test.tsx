import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { LensPreset } from '../../types/backend';
import { LensesStep, type LensesStepProps } from './LensesStep';

let bridge: MockBridge;
let stored: LensPreset[];

export const lensPreset = (over: Partial<LensPreset>): LensPreset => ({
  id: `/p/${over.name ?? 'x'}.txt`,
  name: 'x',
  lens_name: over.name ?? 'x',
  manufacturer: null,
  model: null,
  focal_min: '50',
  focal_max: null,
  aperture_max: '2',
  aperture_min: null,
  lens_serial: null,
  icon: null,
  created: '2026-01-01T10:00:00Z',
  modified: '2026-01-01T10:00:00Z',
  ...over,
});

const photos = Array.from({ length: 24 }, (_, i) => `/roll/${i}.jpg`);

beforeEach(() => {
  bridge = installMockBridge();
  stored = [];
  bridge.on('debug_log', () => null);
  bridge.on('load_lens_presets', () => stored);
  bridge.on('get_usage_store', () => ({ version: 1, pinned: {}, usage: {}, camera_lens: {} }));
  bridge.on('save_lens_preset', ({ preset }) => ({ ...(preset as LensPreset), id: `/p/saved-${(preset as LensPreset).name}.txt` }));
  bridge.on('generate_previews', () => ({}));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  localStorage.clear();
  vi.restoreAllMocks();
});

async function open(props: Partial<LensesStepProps> = {}) {
  const onComplete = vi.fn();
  const onBack = vi.fn();
  await act(async () => {
    render(
      <LensesStep
        photos={photos}
        cameraData={{ make: 'Mamiya', model: 'RB67', serial: '' }}
        filmData={null}
        importMethod="manual"
        transitionDirection="forward"
        animateBottomNav
        onBack={onBack}
        onComplete={onComplete}
        {...props}
      />,
    );
  });
  return { onComplete, onBack };
}

const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(input(name), { target: { value } });
const chip = (text: string) =>
  [...document.querySelectorAll('.filter-chip')].find((c) => c.textContent === text) as HTMLElement;
const button = (text: string) => screen.getByRole('button', { name: text }) as HTMLButtonElement;
/** The "Single Lens" card or button; the sidebar then reads the stored presets. */
const toSingle = async () => {
  await act(async () => fireEvent.click(screen.getByText('Single Lens')));
};

describe('mode "none"', () => {
  it('offers the three modes and completes with no lens data', async () => {
    const { onComplete, onBack } = await open();
    const root = document.getElementById('lenses-step-root')!;
    expect(root.className).toBe('wizard-pane-enter-from-right');
    for (const text of ['Assign Lenses', 'Choose how you want to assign lens data', 'Lens Assignment Mode', 'Use one lens for all 24 frames',
      'Skip lens assignment entirely', 'Opens full-screen frame selector to assign different lenses to different frames']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(document.querySelector('.lenses-bottom-nav')!.className).toContain('wizard-bottom-nav');
    fireEvent.click(button('← Back to Camera'));
    expect(onBack).toHaveBeenCalled();
    await act(async () => fireEvent.click(button('Continue Without Lens Data →')));
    expect(onComplete).toHaveBeenCalledWith({ mode: 'none', availableLenses: [], lensAssignments: {} });
  });

  it('enters from the left when going back', async () => {
    await open({ transitionDirection: 'backward' });
    expect(document.getElementById('lenses-step-root')!.className).toBe('wizard-pane-enter-from-left');
  });
});

describe('mode "single"', () => {
  it('enables "Apply to All 24 Frames →" only with manufacturer, shortest focal length and widest aperture', async () => {
    await open();
    await toSingle();
    const apply = button('Apply to All 24 Frames →');
    expect(apply.disabled).toBe(true);
    type('manufacturer', 'Zeiss');
    type('focalMin', '50');
    expect(apply.disabled).toBe(true);
    type('apertureMax', '1.8');
    expect(apply.disabled).toBe(false);
    expect(screen.getByText('No saved lenses')).toBeTruthy();
    expect(screen.getByText('Save lenses from the Tools page to quickly apply them here.')).toBeTruthy();
  });

  it('number fields ignore letters and a second decimal point', async () => {
    await open();
    await toSingle();
    type('apertureMax', '1.8');
    type('apertureMax', '1.8.');
    type('apertureMax', '1.8a');
    expect(input('apertureMax').value).toBe('1.8');
    type('focalMin', 'x');
    expect(input('focalMin').value).toBe('');
    // A prime's long end is not editable.
    expect(input('focalMax').disabled).toBe(true);
    fireEvent.click(button('Zoom'));
    expect(input('focalMax').disabled).toBe(false);
  });

  it('a hand-typed prime completes with its long ends and made-up name, and saves nothing', async () => {
    const { onComplete } = await open();
    await toSingle();
    type('manufacturer', 'Zeiss');
    type('focalMin', '50');
    type('apertureMax', '1.8');
    await act(async () => fireEvent.click(button('Apply to All 24 Frames →')));
    expect(onComplete).toHaveBeenCalledWith({
      mode: 'single',
      singleLens: {
        name: 'Zeiss 50mm f/1.8', lensName: '', manufacturer: 'Zeiss', model: '', focalMin: '50', focalMax: '50', focalLength: '50',
        focalLengthMin: '50', focalLengthMax: '50', apertureMax: '1.8', apertureMin: '1.8', maxAperture: '1.8', lensSerial: '',
      },
      availableLenses: [],
      lensAssignments: {},
    });
    expect(bridge.callsOf('save_lens_preset')).toEqual([]);
  });

  it('a lens with a model is offered for saving and saved once on completion, unless it is stored already', async () => {
    stored = [lensPreset({ name: 'Existing', lens_name: 'Existing', focal_min: '28', aperture_max: '2.8' })];
    const { onComplete } = await open();
    await toSingle();
    type('manufacturer', 'Sigma');
    type('model', 'Sigma 85mm Art');
    type('focalMin', '85');
    type('apertureMax', '1.4');
    expect(input('lensNameText').value).toBe('Sigma 85mm Art 85mm ƒ/1.4');
    await act(async () => fireEvent.click(button('Apply to All 24 Frames →')));
    const saved = bridge.callsOf('save_lens_preset');
    expect(saved).toHaveLength(1);
    expect(saved[0].preset).toMatchObject({
      name: 'Sigma 85mm Art 85mm ƒ/1.4', lens_name: 'Sigma 85mm Art 85mm ƒ/1.4', manufacturer: 'Sigma', model: '85mm Art', focal_min: '85', focal_max: '85',
      aperture_max: '1.4', aperture_min: '1.4', lens_serial: null, icon: 'lenses/lens-small.svg',
    });
    expect((saved[0].preset as LensPreset).id).toMatch(/^\d+$/);
    expect(bridge.callsOf('debug_log').map((a) => a.message)).toContain('Saving lens preset: Sigma 85mm Art 85mm ƒ/1.4');
    expect(onComplete.mock.calls[0][0].singleLens).toMatchObject({ name: 'Sigma 85mm Art 85mm ƒ/1.4', presetName: 'Sigma 85mm Art 85mm ƒ/1.4', model: '85mm Art' });
  });

  it('keeps a typed "Lens Name:" text while the form changes, and saves the lens under it', async () => {
    const { onComplete } = await open();
    await toSingle();
    type('manufacturer', 'Pentax');
    type('model', 'SMC');
    type('focalMin', '50');
    type('apertureMax', '1.7');
    expect(input('lensNameText').value).toBe('Pentax SMC 50mm ƒ/1.7');
    type('lensNameText', 'My Pentax');
    type('lensSerial', '4711');
    type('apertureMax', '1.4');
    expect(input('lensNameText').value).toBe('My Pentax');
    await act(async () => fireEvent.click(button('Apply to All 24 Frames →')));
    expect(bridge.callsOf('save_lens_preset')[0].preset).toMatchObject({ name: 'My Pentax', lens_name: 'My Pentax', aperture_max: '1.4' });
    expect(onComplete.mock.calls[0][0].singleLens).toMatchObject({ name: 'My Pentax', presetName: 'My Pentax' });
  });

  it('a failed save on completion keeps the user in the step with the error', async () => {
    bridge.on('save_lens_preset', () => {
      throw 'Failed to write preset: disk full';
    });
    const { onComplete } = await open();
    await toSingle();
    type('manufacturer', 'Sigma');
    type('model', 'Art');
    type('focalMin', '85');
    type('apertureMax', '1.4');
    await act(async () => fireEvent.click(button('Apply to All 24 Frames →')));
    expect(onComplete).not.toHaveBeenCalled();
    expect(screen.getByText('Failed to save lens preset: Failed to write preset: disk full')).toBeTruthy();
    expect(screen.getByText('Error')).toBeTruthy();
  });

  it('"Update Lens Preset" after "Save Lens" rewrites the file the save wrote', async () => {
    await open();
    await toSingle();
    type('manufacturer', 'Sigma');
    type('model', 'Art');
    type('focalMin', '85');
    type('apertureMax', '1.4');
    await act(async () => fireEvent.click(button('Save Lens')));
    type('lensSerial', '123');
    await act(async () => fireEvent.click(button('Update Lens Preset')));
    const saves = bridge.callsOf('save_lens_preset').map((a) => a.preset as LensPreset);
    expect(saves).toHaveLength(2);
    expect(saves[0].id).toMatch(/^lens_\d+$/);
    expect(saves[1].id).toBe('/p/saved-Sigma Art 85mm ƒ/1.4.txt');
    expect(saves[1].lens_serial).toBe('123');
    expect(saves[1].created).toBe(saves[0].created);

    bridge.on('save_lens_preset', () => {
      throw 'Failed to write preset: gone';
    });
    type('lensSerial', '124');
    await act(async () => fireEvent.click(button('Update Lens Preset')));
    expect(screen.getByText('Failed to update lens preset: Failed to write preset: gone')).toBeTruthy();
  });

  it('"Multiple Lenses" with a complete form puts that lens on every frame', async () => {
    const onComplete = vi.fn();
    await open({ photos: photos.slice(0, 3), onComplete });
    await toSingle();
    type('manufacturer', 'Zeiss');
    type('focalMin', '50');
    type('apertureMax', '1.8');
    await act(async () => fireEvent.click(button('Multiple Lenses')));
    expect(screen.getByText('Frame Selector')).toBeTruthy();
    expect(screen.getByText('Kelvra • 3/3 assigned')).toBeTruthy();
    await act(async () => fireEvent.click(button('Continue →')));
    const result = onComplete.mock.calls[0][0];
    expect(result.mode).toBe('multiple');
    expect(result.availableLenses.map((l: { name: string }) => l.name)).toEqual(['Zeiss 50mm f/1.8']);
    expect(Object.keys(result.lensAssignments)).toEqual(['0', '1', '2']);
    expect(result.singleLens).toBeUndefined();
  });
});

describe('the step after saves', () => {
  const storing = () =>
    bridge.on('save_lens_preset', ({ preset }) => {
      const p = { ...(preset as LensPreset), id: `/p/lens_${(preset as LensPreset).name}.txt` };
      stored = [...stored.filter((s) => s.id !== p.id), p];
      return p;
    });

  it('lists in "Single Lens" the lenses saved in the frame selector meanwhile', async () => {
    storing();
    await open({ photos: photos.slice(0, 2) });
    await toSingle();
    expect(screen.getByText('No saved lenses')).toBeTruthy();
    await act(async () => fireEvent.click(button('Multiple Lenses')));
    await act(async () => fireEvent.click(button('Add')));
    type('manufacturer', 'Pentax');
    type('focalMin', '50');
    type('apertureMax', '1.7');
    await act(async () => fireEvent.click(button('Save Lens')));
    expect(stored.map((p) => p.name)).toEqual(['Pentax 50mm f/1.7']);
    await act(async () => fireEvent.click(button('← Back')));
    await act(async () => fireEvent.click(button('Discard & Go Back')));
    await toSingle();
    expect([...document.querySelectorAll('.lenses-sidebar .preset-card-title')].map((e) => e.textContent)).toEqual(['Pentax 50mm f/1.7']);
  });

  it('keeps the list as stored and the form changed after a refused update or save', async () => {
    stored = [lensPreset({ name: 'Nikkor 50', lens_name: 'Nikkor 50', manufacturer: 'Nikon', focal_min: '50', aperture_max: '1.4' })];
    bridge.on('save_lens_preset', () => {
      throw 'File name too long (os error 36)';
    });
    await open();
    await toSingle();
    await act(async () => fireEvent.click(screen.getByText('Nikkor 50')));
    type('apertureMax', '1.2');
    await act(async () => fireEvent.click(button('Update Lens Preset')));
    expect(screen.getByText('Failed to update lens preset: File name too long (os error 36)')).toBeTruthy();
    await act(async () => fireEvent.click(button('OK')));
    expect(document.querySelector('.lenses-sidebar .preset-card-frame-sizes')!.textContent).toBe('50mm • ƒ/1.4 • Prime');
    expect(button('Update Lens Preset')).toBeTruthy();
    await act(async () => fireEvent.click(button('Save as New Lens')));
    await act(async () => fireEvent.click(button('Save Lens')));
    expect(screen.getByText('Failed to save lens preset: File name too long (os error 36)')).toBeTruthy();
    await act(async () => fireEvent.click(button('OK')));
    expect([...document.querySelectorAll('.lenses-sidebar .preset-card-title')].map((e) => e.textContent)).toEqual(['Nikkor 50']);
    expect(input('lensNameText').value).not.toBe('');
  });
});

describe('the "My Lenses" sidebar', () => {
  beforeEach(() => {
    stored = [
      lensPreset({ name: 'Wide Prime', lens_name: 'Wide Prime', focal_min: '24', aperture_max: '2.8' }),
      lensPreset({ name: 'Normal Prime', lens_name: 'Normal Prime', focal_min: '50', focal_max: '50', aperture_max: '1.4' }),
      lensPreset({ name: 'Tele Zoom', lens_name: 'Tele Zoom', focal_min: '100', focal_max: '300', aperture_max: '4', aperture_min: '5.6' }),
    ];
  });
  const cards = () => [...document.querySelectorAll('.lenses-sidebar .preset-card-title')].map((e) => e.textContent);

  it('choosing "Prime" twice leaves no type filter; "Clear Filters" shows only while a choice exists', async () => {
    await open();
    await toSingle();
    expect(cards()).toEqual(['Normal Prime', 'Tele Zoom', 'Wide Prime']);
    expect(screen.queryByText('Clear Filters')).toBeNull();
    fireEvent.click(chip('Prime'));
    expect(cards()).toEqual(['Normal Prime', 'Wide Prime']);
    expect(screen.getAllByText('Clear Filters')).toHaveLength(1);
    fireEvent.click(chip('Prime'));
    expect(cards()).toEqual(['Normal Prime', 'Tele Zoom', 'Wide Prime']);
    expect(screen.queryByText('Clear Filters')).toBeNull();
  });

  it('"Wide (< 35mm)" with "Telephoto (> 85mm)" shows both bands', async () => {
    await open();
    await toSingle();
    fireEvent.click(chip('Wide (< 35mm)'));
    fireEvent.click(chip('Telephoto (> 85mm)'));
    expect(cards()).toEqual(['Tele Zoom', 'Wide Prime']);
    fireEvent.click(chip('Zoom'));
    expect(cards()).toEqual(['Tele Zoom']);
    fireEvent.click(screen.getByLabelText('Show search'));
    fireEvent.change(screen.getByPlaceholderText('Search lenses...'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No lenses match your filters')).toBeTruthy();
  });

  it('a picked preset fills the form and marks its card', async () => {
    await open();
    await toSingle();
    fireEvent.click(screen.getByText('Tele Zoom'));
    expect(input('focalMin').value).toBe('100');
    expect(input('focalMax').value).toBe('300');
    expect(input('focalMax').disabled).toBe(false);
    expect(document.querySelector('.preset-card.selected .preset-card-title')!.textContent).toBe('Tele Zoom');
    expect(document.querySelector('.preset-card.selected .preset-card-frame-sizes')!.textContent).toBe('100mm-300mm • ƒ/4-5.6 • Zoom');
    // Unchanged: no save options yet.
    expect(screen.queryByText('Update Lens Preset')).toBeNull();
    type('apertureMin', '6.3');
    expect(screen.getByText('Update Lens Preset')).toBeTruthy();
    expect(screen.getByText('Save as New Lens')).toBeTruthy();
  });
});
