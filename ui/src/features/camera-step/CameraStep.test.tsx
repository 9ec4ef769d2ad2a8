import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { CameraPreset } from '../../types/backend';
import { CameraStep } from './CameraStep';
import { sizeValuesOf, suggestCameraName } from './camera-formats';

let bridge: MockBridge;
let stored: CameraPreset[];

const camera = (over: Partial<CameraPreset>): CameraPreset => ({
  id: `/p/${over.name ?? 'x'}.txt`,
  name: 'x',
  manufacturer: 'Canon',
  model: 'AE-1',
  serial: '',
  film_format: '35mm',
  supported_frame_sizes: [],
  interchangeable_backs: false,
  created: '2026-01-01 10:00:00',
  modified: '2026-01-01 10:00:00',
  ...over,
});

beforeEach(() => {
  bridge = installMockBridge();
  stored = [];
  for (const cmd of ['debug_log', 'debug_log_info', 'debug_log_error']) bridge.on(cmd, () => null);
  bridge.on('load_camera_presets', () => stored);
  bridge.on('get_usage_store', () => ({ version: 1, pinned: {}, usage: {}, camera_lens: {} }));
  bridge.on('save_camera_preset', ({ preset }) => {
    const p = preset as CameraPreset;
    return { ...p, id: p.id.startsWith('/p/') ? p.id : `/p/camera_${p.name.replace(/ /g, '_')}.txt` };
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

async function open(props: Partial<Parameters<typeof CameraStep>[0]> = {}) {
  const onComplete = vi.fn();
  await act(async () => {
    render(
      <CameraStep
        photos={[]}
        importMethod="manual"
        selectedFilmFormat={null}
        transitionDirection="forward"
        onBack={() => {}}
        onComplete={onComplete}
        {...props}
      />,
    );
  });
  return { onComplete };
}

const chips = () => [...document.querySelectorAll('.filter-chip')].map((c) => `${c.textContent}${c.classList.contains('is-active') ? '*' : ''}`);
const cards = () => [...document.querySelectorAll('#camera-preset-grid .preset-card-title')].map((e) => e.textContent);
const press = async (name: string, root: HTMLElement = document.body) => {
  await act(async () => fireEvent.click(within(root).getByRole('button', { name })));
};
const pressedSizes = () => [...document.querySelectorAll('.camera-frame-size-button[aria-pressed="true"]')].map((b) => b.textContent);
const type = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const clickCard = async (name: string) => {
  await act(async () => fireEvent.click(screen.getByText(name, { selector: '.preset-card-title' })));
};

describe('camera formats', () => {
  it.each([
    ['medium_format', ['medium_format_6x7', 'medium_format_6_6', 'medium_format', '35mm'], ['6x6', '6x7']],
    ['35mm', ['35mm', '35mm_18x24', 'medium_format_6x7'], ['18x24', '35mm']],
    ['aps', ['aps', 'aps_16x30'], ['16x30', 'aps']],
    ['large_format', ['large_format_4_5'], ['4x5']],
    ['half_frame', ['half_frame'], []],
  ])('size chips of %s', (family, raws, values) => {
    expect(sizeValuesOf(family, raws)).toEqual(values);
  });

  it.each([
    ['', '', ''],
    ['Canon', '', 'Canon'],
    ['', 'F3', 'F3'],
    ['Canon', ' canon AE-1', ' canon AE-1'],
    ['Nikon', 'F3', 'Nikon F3'],
  ])('suggests a name from %j and %j', (m, model, name) => {
    expect(suggestCameraName(m, model)).toBe(name);
  });
});

describe('CameraStep', () => {
  const family = [
    camera({ name: 'Mamiya RB67', manufacturer: 'Mamiya', model: 'RB67', film_format: 'medium_format_6x7' }),
    camera({ name: 'Hasselblad', manufacturer: 'Hasselblad', model: '500C/M', film_format: 'medium_format_6_6', serial: 'SN1' }),
    camera({ name: 'Canon AE-1', film_format: '' }),
    camera({ name: 'Half', manufacturer: 'Olympus', model: 'Pen', film_format: 'half_frame' }),
  ];

  it('preselects the film format family when a camera of it exists, with its size chips', async () => {
    stored = family;
    await open({ selectedFilmFormat: 'medium_format' });
    expect(chips()).toEqual(['All', '35mm', 'half_frame', 'Medium Format*', 'All*', '6x6', '6x7']);
    expect(cards()).toEqual(['Hasselblad', 'Mamiya RB67']);
    expect(screen.getByText('Serial: SN1')).toBeTruthy();
    expect(screen.getByText('Hasselblad 500C/M')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('6x7', { selector: '.filter-chip__label' })));
    expect(cards()).toEqual(['Mamiya RB67']);
    await act(async () => fireEvent.click(screen.getByText('half_frame', { selector: '.filter-chip__label' })));
    expect(chips()).toEqual(['All', '35mm', 'half_frame*', 'Medium Format']);
    expect(cards()).toEqual(['Half']);
    await clickCard('Half');
    expect(document.querySelectorAll('.camera-type-button[aria-pressed="true"]')).toHaveLength(0);
    expect(document.querySelectorAll('.camera-frame-size-button')).toHaveLength(0);
  });

  it('leaves the filter at All when no camera has the film format', async () => {
    stored = family;
    await open({ selectedFilmFormat: 'instant' });
    expect(chips()[0]).toBe('All*');
    expect(cards()).toHaveLength(4);
  });

  it('gives a 35mm preset without sizes "Full Frame"; a type change empties the sizes', async () => {
    stored = family;
    await open();
    expect(screen.getByText('Camera Information')).toBeTruthy();
    await clickCard('Canon AE-1');
    expect(pressedSizes()).toEqual(['Full Frame']);
    await press('Half Frame');
    expect(pressedSizes()).toEqual(['Full Frame', 'Half Frame']);
    await press('Medium Format', document.getElementById('camera-manual-entry-form')!);
    expect(pressedSizes()).toEqual([]);
    expect([...document.querySelectorAll('.camera-frame-size-button')].map((b) => b.textContent)).toEqual([
      '6×6', '6×7', '6×9', '6×4.5', '6×8', '6×12', '6×17',
    ]);
    expect(screen.getByRole('button', { name: 'Update Camera Preset' })).toBeTruthy();
  });

  it('updates a picked preset and shows a refused save', async () => {
    stored = [camera({ name: 'Canon AE-1', film_format: '35mm_24x36', interchangeable_backs: true })];
    await open();
    await clickCard('Canon AE-1');
    type('e.g., 123456, ABC123', 'S-99');
    await press('Update Camera Preset');
    expect(bridge.callsOf('save_camera_preset')[0].preset).toMatchObject({
      id: '/p/Canon AE-1.txt',
      name: 'Canon AE-1',
      serial: 'S-99',
      film_format: '35mm',
      supported_frame_sizes: ['24x36'],
      interchangeable_backs: true,
      created: '2026-01-01 10:00:00',
    });
    bridge.on('save_camera_preset', () => {
      throw 'Failed to write preset file: read-only';
    });
    type('e.g., 123456, ABC123', 'S-100');
    await press('Update Camera Preset');
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Error')).toBeTruthy();
    expect(within(dialog).getByText('Failed to save camera preset: Failed to write preset file: read-only')).toBeTruthy();
    // The card shows what is stored; the form keeps the change to try again.
    expect(screen.getByText('Serial: S-99')).toBeTruthy();
    expect(screen.queryByText('Serial: S-100')).toBeNull();
    expect((screen.getByPlaceholderText('e.g., 123456, ABC123') as HTMLInputElement).value).toBe('S-100');
    expect(screen.getByRole('button', { name: 'Update Camera Preset' })).toBeTruthy();
  });

  it('saves new cameras under the suggested name and keeps the stored id', async () => {
    await open();
    expect(screen.getByText('No camera presets saved yet')).toBeTruthy();
    expect(screen.getByText('Enter Camera Details')).toBeTruthy();
    type('e.g., Canon, Nikon, Leica', 'Nikon');
    type('e.g., AE-1, F3, M6', 'F3');
    expect((screen.getByPlaceholderText('Camera name') as HTMLInputElement).value).toBe('Nikon F3');
    await press('Save as New Camera');
    expect(bridge.callsOf('save_camera_preset')[0].preset).toMatchObject({ name: 'Nikon F3', film_format: '35mm', interchangeable_backs: false });
    expect(document.querySelector('.preset-card.selected')!.getAttribute('data-preset-id')).toBe('/p/camera_Nikon_F3.txt');
    // The form now edits the saved camera: a change is an update of its file.
    expect(document.getElementById('camera-save-panel')).toBeNull();
    type('e.g., 123456, ABC123', '7');
    await press('Update Camera Preset');
    expect(bridge.callsOf('save_camera_preset')[1].preset).toMatchObject({ id: '/p/camera_Nikon_F3.txt', name: 'Nikon F3', serial: '7' });
    expect(cards()).toEqual(['Nikon F3']);
    expect(screen.getByText('Serial: 7')).toBeTruthy();
  });

  it('after "Save as New Camera" from a loaded camera, updates the new one, not the one it came from', async () => {
    stored = [camera({ name: 'Nikon F3', manufacturer: 'Nikon', model: 'F3', serial: '100' })];
    await open();
    await clickCard('Nikon F3');
    type('e.g., AE-1, F3, M6', 'F3T');
    await press('Save as New Camera');
    expect((screen.getByPlaceholderText('Camera name') as HTMLInputElement).value).toBe('Nikon F3T');
    await press('Save as New Camera', document.getElementById('camera-save-panel')!);
    expect(bridge.callsOf('save_camera_preset')[0].preset).toMatchObject({ name: 'Nikon F3T', model: 'F3T', serial: '100' });
    expect(document.querySelector('.preset-card.selected')!.getAttribute('data-preset-id')).toBe('/p/camera_Nikon_F3T.txt');
    type('e.g., 123456, ABC123', '200');
    await press('Update Camera Preset');
    expect(bridge.callsOf('save_camera_preset')[1].preset).toMatchObject({ id: '/p/camera_Nikon_F3T.txt', name: 'Nikon F3T', model: 'F3T', serial: '200' });
    const byName = (name: string) => document.querySelector(`[data-preset-id="/p/${name}.txt"]`)!.textContent;
    expect(byName('Nikon F3')).toContain('Serial: 100');
    expect(byName('camera_Nikon_F3T')).toContain('Serial: 200');
  });

  it('saves or updates no camera without a manufacturer and a model', async () => {
    stored = [camera({ name: 'Olympus OM-1', manufacturer: 'Olympus', model: 'OM-1' })];
    await open();
    await clickCard('Olympus OM-1');
    type('e.g., Canon, Nikon, Leica', '');
    expect((screen.getByRole('button', { name: 'Update Camera Preset' }) as HTMLButtonElement).disabled).toBe(true);
    type('e.g., AE-1, F3, M6', '');
    type('e.g., 123456, ABC123', '555');
    await press('Update Camera Preset');
    await press('Save as New Camera');
    const save = within(document.getElementById('camera-save-panel')!).getByRole('button', { name: 'Save as New Camera' });
    expect((save as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(save));
    type('e.g., Canon, Nikon, Leica', 'Olympus');
    expect((save as HTMLButtonElement).disabled).toBe(true);
    expect(bridge.callsOf('save_camera_preset')).toEqual([]);
    type('e.g., AE-1, F3, M6', 'OM-2');
    expect((save as HTMLButtonElement).disabled).toBe(false);
  });

  it('adds no card for a refused "Save as New Camera"', async () => {
    stored = [camera({ name: 'Canon AE-1' })];
    await open();
    bridge.on('save_camera_preset', () => {
      throw 'File name too long (os error 36)';
    });
    type('e.g., Canon, Nikon, Leica', 'Nikon');
    type('e.g., AE-1, F3, M6', 'FM2');
    await press('Save as New Camera');
    expect(screen.getByText('Failed to save camera preset: File name too long (os error 36)')).toBeTruthy();
    expect(cards()).toEqual(['Canon AE-1']);
    expect(document.querySelector('.preset-card.selected')).toBeNull();
    // The panel stays for another try.
    expect((screen.getByPlaceholderText('Camera name') as HTMLInputElement).value).toBe('Nikon FM2');
  });

  it('on Continue in save-as-new mode saves only a camera not yet listed, and hands on the form', async () => {
    stored = [camera({ name: 'Canon AE-1' })];
    const { onComplete } = await open();
    await clickCard('Canon AE-1');
    type('e.g., 123456, ABC123', '42');
    await press('Save as New Camera');
    type('Camera name', 'canon ae-1');
    await act(async () => fireEvent.click(document.getElementById('camera-continue-button')!));
    expect(bridge.callsOf('save_camera_preset')).toEqual([]);
    expect(onComplete).toHaveBeenLastCalledWith({ manufacturer: 'Canon', model: 'AE-1', serial: '42' });

    type('Camera name', 'Second body');
    bridge.on('save_camera_preset', () => {
      throw 'too long';
    });
    await act(async () => fireEvent.click(document.getElementById('camera-continue-button')!));
    const sent = bridge.callsOf('save_camera_preset')[0].preset as CameraPreset;
    expect(sent).toMatchObject({ name: 'Second body', film_format: '35mm', supported_frame_sizes: ['24x36'] });
    expect(sent.id).toMatch(/^\d+$/);
    expect(screen.getByText('Failed to save camera preset: too long')).toBeTruthy();
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('cancels save-as-new back to the loaded card', async () => {
    stored = [camera({ name: 'Canon AE-1' })];
    await open({ initialData: { manufacturer: 'Leica', model: 'M6', serial: '' } });
    expect((screen.getByPlaceholderText('e.g., Canon, Nikon, Leica') as HTMLInputElement).value).toBe('Leica');
    await clickCard('Canon AE-1');
    type('e.g., AE-1, F3, M6', 'AE-1 Program');
    expect(document.querySelector('.preset-card.selected')).not.toBeNull();
    await press('Save as New Camera');
    expect(document.querySelector('.preset-card.selected')).toBeNull();
    expect((screen.getByPlaceholderText('Camera name') as HTMLInputElement).value).toBe('Canon AE-1 Program');
    await press('Cancel');
    expect(document.querySelector('.preset-card.selected')!.getAttribute('data-preset-id')).toBe('/p/Canon AE-1.txt');
  });
});
