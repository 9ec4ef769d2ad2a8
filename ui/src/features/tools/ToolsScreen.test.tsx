// The managers against a mocked bridge: the paths the real back end rarely
// takes (failed deletes and saves), the debug lines, and what an import sends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import { clearFrameSizeCache } from '../../lib/presets/frame-sizes';
import { EMPTY_USAGE_STORE } from '../../lib/presets/search';
import { ToolsScreen } from './ToolsScreen';
import { compareBySort, shownPresets } from './useManagerList';

let mock: MockBridge;

const camera = (name: string, extra: Record<string, unknown> = {}) => ({
  id: `/p/camera_${name}.txt`,
  name,
  manufacturer: name.split(' ')[0],
  model: name.split(' ')[1] ?? '',
  serial: '',
  film_format: '35mm',
  supported_frame_sizes: [],
  interchangeable_backs: false,
  created: '2026-01-01T00:00:00Z',
  modified: '2026-01-01T00:00:00Z',
  ...extra,
});

const film = (name: string) => ({
  id: `/p/film_${name}.txt`,
  name,
  manufacturer: 'Kodak',
  film_name: name,
  film_stock_type: null,
  iso: '400',
  format: '35mm',
  icon: null,
  created: '2026-01-01T00:00:00Z',
  modified: '2026-01-01T00:00:00Z',
});

beforeEach(() => {
  mock = installMockBridge();
  clearFrameSizeCache();
  // Editing scrolls the content pane to the form; jsdom has no scrolling.
  Element.prototype.scrollTo = vi.fn() as unknown as typeof Element.prototype.scrollTo;
  mock.on('get_usage_store', () => EMPTY_USAGE_STORE);
  mock.on('load_custom_config', () => '');
  for (const c of ['debug_log', 'debug_log_info', 'debug_log_warning', 'debug_log_error']) mock.on(c, () => null);
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

/**
 * The search's log lines go out in a task posted from the next frame: a frame
 * asked for after the page's, and a task posted from it, come after them on a
 * machine of any speed (a fixed wait would not, on a busy one).
 */
async function logsWritten() {
  await act(async () => {
    const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: () => void) => f();
    await new Promise((r) => frame(() => setTimeout(r, 0)));
  });
}

function infoLines(): string[] {
  return mock.callsOf('debug_log_info').map((a) => String(a.info));
}

describe('the camera manager', () => {
  it('keeps its own delete dialog open when the delete fails', async () => {
    mock.on('load_camera_presets', () => [camera('Nikon F3')]);
    mock.on('delete_camera_preset', () => {
      throw 'Failed to delete preset: permission denied';
    });
    render(<ToolsScreen mode="camera" onExit={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText('Nikon F3'));
    fireEvent.click(screen.getByText('Delete'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Delete camera "Nikon F3"?')).toBeTruthy();
    // Its own veil, darker than the shared dialogs' (the stylesheet gives the values).
    expect([...dialog.closest('.modal-overlay')!.classList]).toEqual(['modal-overlay', 'camera-delete-overlay']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getByText('Failed to delete camera: Failed to delete preset: permission denied')).toBeTruthy();
    expect(screen.getByText('Delete camera "Nikon F3"?')).toBeTruthy();
    expect(mock.callsOf('delete_camera_preset')).toEqual([{ id: '/p/camera_Nikon F3.txt' }]);
  });

  it('starts at its heading; a card takes Enter and Space, its popup and pin keep their keys', async () => {
    mock.on('load_camera_presets', () => [camera('Nikon F3'), camera('Canon AE-1')]);
    mock.on('set_preset_pinned', ({ kind, key }) => ({ ...EMPTY_USAGE_STORE, pinned: { [kind as string]: [key] } }));
    render(<ToolsScreen mode="camera" onExit={() => {}} />);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Tools & Presets' }));
    const card = (name: string) => screen.getByText(name).closest<HTMLElement>('.preset-card')!;
    expect(card('Nikon F3').tabIndex).toBe(0);
    // What a browser does for Enter on a focused button: the key, then its click.
    const enter = (el: HTMLElement) => {
      el.focus();
      const down = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      el.dispatchEvent(down);
      if (!down.defaultPrevented && el.tagName === 'BUTTON') el.click();
    };
    await act(async () => enter(within(card('Nikon F3')).getByRole('button', { name: 'Pin to top' })));
    await settle();
    expect(mock.callsOf('set_preset_pinned')).toEqual([{ kind: 'camera', key: 'nikon|f3|', pinned: true }]);
    expect(document.querySelector('.preset-card.selected')).toBeNull();
    await act(async () => enter(card('Nikon F3')));
    expect(card('Nikon F3').className).toBe('preset-card selected');
    // Enter on the popup's Delete asks, and leaves the card selected.
    await act(async () => enter(within(card('Nikon F3')).getByText('Delete')));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(card('Nikon F3').className).toBe('preset-card selected');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    // Space on the selected card deselects it, as a second click does.
    await act(async () => fireEvent.keyDown(card('Nikon F3'), { key: ' ' }));
    expect(card('Nikon F3').className).toBe('preset-card');
  });

  it('writes the load lines and, once per change of the shown list, the search lines', async () => {
    mock.on('load_camera_presets', () => [camera('Nikon F3', { supported_frame_sizes: ['24x36'] }), camera('Canon AE-1')]);
    render(<ToolsScreen mode="camera" onExit={() => {}} />);
    await settle();
    await logsWritten();
    expect(infoLines().slice(0, 5)).toEqual([
      'Loading camera presets from backend',
      'Loaded 2 camera presets',
      'Preset 1: Nikon F3 - 35mm - Frame sizes: ["24x36"]',
      'Preset 2: Canon AE-1 - 35mm - Frame sizes: []',
      'Camera presets loaded successfully',
    ]);
    expect(infoLines()).toContain('No search query - showing all 2 presets');
    const before = mock.callsOf('debug_log_info').length;
    fireEvent.change(screen.getByPlaceholderText('Search cameras...'), { target: { value: 'nikon' } });
    await settle();
    await logsWritten();
    expect(infoLines().slice(before)).toEqual([
      'CameraManager: Filter result: 1 of 2 presets match "nikon"',
      'CameraManager: Available film_format values in presets: ["35mm","35mm"]',
      'CameraManager: Preset "Nikon F3" matches filter "nikon"',
    ].map((l) => l.replace('CameraManager: ', '')));
    // The same list drawn again writes nothing more.
    const after = mock.callsOf('debug_log_info').length;
    fireEvent.click(screen.getByText('Nikon F3'));
    await settle();
    await logsWritten();
    expect(mock.callsOf('debug_log_info').length).toBe(after);
  });

  it('shows a failed update with the back end\'s words and keeps the form', async () => {
    mock.on('load_camera_presets', () => [camera('Nikon F3')]);
    mock.on('save_camera_preset', () => {
      throw 'Failed to save preset: disk full';
    });
    render(<ToolsScreen mode="camera" onExit={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText('Nikon F3'));
    fireEvent.click(screen.getByText('Edit'));
    await settle();
    fireEvent.click(screen.getByText('Update Nikon F3'));
    await settle();
    expect(screen.getByText('Failed to update camera: Failed to save preset: disk full')).toBeTruthy();
    expect(screen.getByText('Update Nikon F3')).toBeTruthy();
    const sent = mock.callsOf('save_camera_preset')[0].preset as Record<string, unknown>;
    expect(sent.id).toBe('/p/camera_Nikon F3.txt');
    expect(sent.created).toBe('2026-01-01T00:00:00Z');
  });
});

describe('the film manager', () => {
  it('closes its confirm dialog before the delete finishes, and reports a failure', async () => {
    mock.on('load_film_presets', () => [film('Portra')]);
    let finish: (v: unknown) => void = () => {};
    mock.on('delete_film_preset', () => new Promise((_, reject) => { finish = reject; }));
    render(<ToolsScreen mode="film" onExit={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText('Portra'));
    fireEvent.click(screen.getByText('Delete'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Confirm' }));
    await settle();
    expect(screen.queryByText('Delete film "Portra"?')).toBeNull();
    finish('Failed to delete preset: busy');
    await settle();
    expect(screen.getByText('Failed to delete film: Failed to delete preset: busy')).toBeTruthy();
  });
});

describe('the lens manager', () => {
  const lens = (id: string, lens_name: string, focal_min: string, focal_max: string | null) => ({
    id, name: lens_name, lens_name, manufacturer: null, model: null, focal_min, focal_max, aperture_max: '2',
    aperture_min: null, lens_serial: null, icon: null, created: '2026-01-01T00:00:00Z', modified: '2026-01-01T00:00:00Z',
  });

  it('offers only the chips some lens has; "Prime" twice returns to all; a focal range drops lenses without a number', async () => {
    mock.on('load_lens_presets', () => [lens('1', 'Fifty', '50', '50'), lens('2', 'Zoomy', '24', '70'), lens('3', 'Odd', 'x', null)]);
    render(<ToolsScreen mode="lens" onExit={() => {}} />);
    await settle();
    const chips = () => [...document.querySelectorAll('.filter-chip')].map((c) => c.textContent);
    expect(chips()).toEqual(['Prime', 'Zoom', 'Wide (< 35mm)', 'Standard (35-85mm)']);
    const titles = () => [...document.querySelectorAll('.preset-card-title')].map((c) => c.textContent);
    const chip = (label: string) => [...document.querySelectorAll('.filter-chip')].find((c) => c.textContent === label)!;
    expect(titles()).toEqual(['Fifty', 'Odd', 'Zoomy']);
    fireEvent.click(chip('Prime'));
    expect(titles()).toEqual(['Fifty', 'Odd']);
    expect(screen.getByText('Clear Filters')).toBeTruthy();
    fireEvent.click(chip('Prime'));
    expect(titles()).toEqual(['Fifty', 'Odd', 'Zoomy']);
    expect(screen.queryByText('Clear Filters')).toBeNull();
    fireEvent.click(chip('Standard (35-85mm)'));
    expect(titles()).toEqual(['Fifty']);
    fireEvent.click(screen.getByText('Clear Filters'));
    expect(titles()).toEqual(['Fifty', 'Odd', 'Zoomy']);
  });

  it.each([
    ['refused', false],
    ['saved', true],
  ])('shows the icon that is stored after a card icon change is %s', async (_what, saves) => {
    mock.on('load_lens_presets', () => [lens('/p/lens_Fifty.txt', 'Fifty', '50', null)]);
    mock.on('save_lens_preset', ({ preset }) => {
      if (!saves) throw 'Failed to write preset file: read-only';
      return preset;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ToolsScreen mode="lens" onExit={() => {}} />);
    await settle();
    const image = () => document.querySelector('.preset-card .preset-card-icon-image')!.getAttribute('src');
    const before = image();
    fireEvent.click(document.querySelector('.preset-card .preset-card-icon')!);
    fireEvent.click(screen.getByTitle('lenses/tlr.svg'));
    await settle();
    expect(mock.callsOf('save_lens_preset')[0].preset).toMatchObject({ id: '/p/lens_Fifty.txt', icon: 'lenses/tlr.svg' });
    if (saves) expect(image()).not.toBe(before);
    else expect(image()).toBe(before);
  });

  // The band lines go with a search text that, lower-cased, is the band's
  // name as typed; with white space around it the search is a text search.
  it.each([
    ['wide', 'Preset "Wide 24" matches Wide filter (24mm < 35mm)'],
    ['WIDE', 'Preset "Wide 24" matches Wide filter (24mm < 35mm)'],
    [' wide', 'Preset "Wide 24" matches text filter " wide"'],
    ['wide ', 'Preset "Wide 24" matches text filter "wide "'],
  ])('logs the search %j per shown lens as %s', async (search, line) => {
    mock.on('load_lens_presets', () => [lens('1', 'Wide 24', '24', null), lens('2', 'Fifty', '50', null)]);
    render(<ToolsScreen mode="lens" onExit={() => {}} />);
    await settle();
    await logsWritten();
    const before = infoLines().length;
    fireEvent.change(screen.getByPlaceholderText('Search lenses...'), { target: { value: search } });
    await settle();
    await logsWritten();
    expect(infoLines().slice(before)).toEqual([`Filter result: 1 of 2 presets match "${search}"`, line]);
  });
});

describe('import', () => {
  it('sends every shown conflict exactly once, the changed ones last', async () => {
    mock.on('load_camera_presets', () => [camera('Nikon F3'), camera('Leica M6')]);
    mock.on('plugin:dialog|open', () => '/tmp/in.kvcameras');
    const conflict = (i: number, name: string) => ({
      kind: 'camera', incoming_index: i, incoming: camera(name), existing: camera(name),
    });
    mock.on('preview_backup', () => ({
      conflicts: [conflict(0, 'Nikon F3'), conflict(2, 'Leica M6'), { ...conflict(0, 'Kodak Gold'), kind: 'film' }],
      invalid: [{ kind: 'camera', incoming_index: 1, incoming: { manufacturer: 'Nikon' }, reason: 'Missing model' }],
      totals: { cameras: 3, films: 1, lenses: 0 },
      config_present: false,
    }));
    mock.on('import_backup_with_decisions', () => ({
      cameras_added: 0, cameras_replaced: 1, cameras_skipped: 1, films_added: 0, films_replaced: 0, films_skipped: 1,
      lenses_added: 0, lenses_replaced: 0, lenses_skipped: 0, config_restored: false,
      invalid: [{ kind: 'camera', incoming_index: 1, incoming: { manufacturer: 'Nikon' }, reason: 'Missing model' }],
    }));
    render(<ToolsScreen mode="camera" onExit={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Import cameras' }));
    await settle();
    expect(screen.getByText('2 conflict(s) need a decision.')).toBeTruthy();
    expect(screen.getByText('1 item(s) will be skipped due to missing data.')).toBeTruthy();
    const radios = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(radios.map((r) => r.name)).toEqual([
      'decision-camera:0', 'decision-camera:0', 'decision-camera:0',
      'decision-camera:2', 'decision-camera:2', 'decision-camera:2',
    ]);
    fireEvent.click(radios[1]);
    fireEvent.click(radios[4]);
    fireEvent.click(radios[3]);
    fireEvent.click(screen.getByText('Apply Import'));
    await settle();
    expect(mock.callsOf('import_backup_with_decisions')).toEqual([{
      path: '/tmp/in.kvcameras',
      decisions: [
        { kind: 'camera', incoming_index: 0, action: 'replace' },
        { kind: 'camera', incoming_index: 2, action: 'skip' },
      ],
    }]);
    expect(screen.getByText(/Added: 0 • Replaced: 1 • Skipped: 1 • Invalid: 1/)).toBeTruthy();
    expect(screen.getByText('Warning')).toBeTruthy();
  });

  it('imports at once without conflicts of its kind, and a cancelled dialog shows nothing', async () => {
    mock.on('load_lens_presets', () => []);
    let answer: string | null = null;
    mock.on('plugin:dialog|open', () => answer);
    mock.on('preview_backup', () => ({ conflicts: [], invalid: [], totals: { cameras: 0, films: 0, lenses: 1 }, config_present: false }));
    mock.on('import_backup_with_decisions', () => ({
      cameras_added: 0, cameras_replaced: 0, cameras_skipped: 0, films_added: 0, films_replaced: 0, films_skipped: 0,
      lenses_added: 1, lenses_replaced: 0, lenses_skipped: 0, config_restored: false, invalid: [],
    }));
    render(<ToolsScreen mode="lens" onExit={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Import lenses' }));
    await settle();
    expect(mock.callsOf('preview_backup')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
    answer = '/tmp/l.kvlenses';
    fireEvent.click(screen.getByRole('button', { name: 'Import lenses' }));
    await settle();
    expect(mock.callsOf('import_backup_with_decisions')).toEqual([{ path: '/tmp/l.kvlenses', decisions: [] }]);
    expect(screen.getByText('Lens import complete. Added: 1 • Replaced: 0 • Skipped: 0')).toBeTruthy();
    expect(mock.callsOf('load_lens_presets').length).toBe(2);
  });
});

describe('the shown list', () => {
  const p = (id: string, name: string, created?: string) => ({ id, name, created });

  it('sorts dates stably with a missing "created" as the oldest', () => {
    const list = [p('a', 'A', '2026-02-01T00:00:00Z'), p('b', 'B'), p('c', 'C', '2026-02-01T00:00:00Z'), p('d', 'D', '2026-03-01T00:00:00Z')];
    expect([...list].sort(compareBySort('date-newest')).map((x) => x.id)).toEqual(['d', 'a', 'c', 'b']);
    expect([...list].sort(compareBySort('date-oldest')).map((x) => x.id)).toEqual(['b', 'a', 'c', 'd']);
  });

  it('ranks by score with the sort option breaking ties; a blank search filters nothing', () => {
    const list = [p('1', 'Zeta'), p('2', 'Alpha'), p('3', 'Beta')];
    const score = (x: { name: string }) => (x.name === 'Beta' ? 5 : x.name === 'Zeta' ? 1 : 1);
    expect(shownPresets(list, () => true, 'q', score, 'name-asc').map((x) => x.name)).toEqual(['Beta', 'Alpha', 'Zeta']);
    expect(shownPresets(list, () => true, '   ', () => 0, 'name-desc').map((x) => x.name)).toEqual(['Zeta', 'Beta', 'Alpha']);
  });
});
