import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { FilmPreset, UsageStore } from '../../types/backend';
import { filmFormatIcons } from '../../lib/artwork';
import { FilmStep } from './FilmStep';

let bridge: MockBridge;
let stored: FilmPreset[];

const film = (over: Partial<FilmPreset>): FilmPreset => ({
  id: `/p/${over.name ?? 'x'}.txt`,
  name: 'x',
  manufacturer: 'Kodak',
  film_name: 'Portra 400',
  film_stock_type: null,
  iso: '400',
  format: '35mm',
  icon: null,
  created: '2026-01-01 10:00:00',
  modified: '2026-01-01 10:00:00',
  ...over,
});

beforeEach(() => {
  bridge = installMockBridge();
  stored = [];
  for (const cmd of ['debug_log', 'debug_log_info', 'debug_log_error']) bridge.on(cmd, () => null);
  bridge.on('load_film_presets', () => stored);
  bridge.on('load_custom_config', () => '');
  bridge.on('get_usage_store', () => ({ version: 1, pinned: {}, usage: {}, camera_lens: {} }));
  bridge.on('save_film_preset', ({ preset }) => {
    const p = preset as FilmPreset;
    return { ...p, id: p.id.startsWith('/p/') ? p.id : `/p/film_${p.name.replace(/ /g, '_')}.txt` };
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

async function open(props: Partial<Parameters<typeof FilmStep>[0]> = {}) {
  const onComplete = vi.fn();
  const onBack = vi.fn();
  await act(async () => {
    render(
      <FilmStep
        photos={[]}
        importMethod="manual"
        initialData={null}
        transitionDirection="forward"
        onBack={onBack}
        onComplete={onComplete}
        {...props}
      />,
    );
  });
  return { onComplete, onBack };
}

const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, value: string) => fireEvent.change(input(placeholder), { target: { value } });
const fill = (m: string, f: string, iso: string) => {
  type('e.g., Kodak, Fujifilm, Ilford', m);
  type('e.g., Portra 400, Tri-X 400, Velvia 50', f);
  type('e.g., 400, 100, 800', iso);
};
const press = async (name: string) => {
  await act(async () => fireEvent.click(screen.getByRole('button', { name })));
};
const continueButton = () => document.getElementById('film-continue-button') as HTMLButtonElement;
const cards = () => [...document.querySelectorAll('#film-preset-grid .preset-card-title')].map((e) => e.textContent);

describe('FilmStep', () => {
  it('starts empty without presets and keeps only digits in ISO', async () => {
    await open();
    expect(screen.getByText('Select Film')).toBeTruthy();
    expect(screen.getByText("Choose the film stock you're using")).toBeTruthy();
    expect(screen.getByText('No film presets saved yet')).toBeTruthy();
    expect(screen.getByText('Enter Film Details')).toBeTruthy();
    type('e.g., 400, 100, 800', '400 ASA');
    expect(input('e.g., 400, 100, 800').value).toBe('400');
  });

  it('enables Continue only with all four fields; spaces count for Continue but not for Save Film', async () => {
    const { onComplete } = await open();
    const states: string[] = [];
    const note = () => states.push(`${continueButton().className}/${continueButton().disabled}`);
    note();
    fill(' ', ' ', '4');
    note();
    await press('35mm');
    note();
    expect(states).toEqual(['btn btn-neutral/true', 'btn btn-neutral/true', 'btn btn-success/false']);
    expect((screen.getByRole('button', { name: 'Save Film' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(continueButton()));
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ manufacturer: ' ', film_name: ' ', iso: '4', format: '35mm' }));
  });

  it('offers Save Film only once a format is chosen, as the back end stores no film without one', async () => {
    await open();
    fill('Kodak', 'Portra', '400');
    const saveFilm = () => screen.getByRole('button', { name: 'Save Film' }) as HTMLButtonElement;
    expect(saveFilm().disabled).toBe(true);
    await press('35mm');
    expect(saveFilm().disabled).toBe(false);
  });

  it('saves under the live name, then updates the file the back end returned', async () => {
    await open();
    fill('Kodak', 'Portra', '400');
    await press('35mm');
    expect(input('Film name').value).toBe('Kodak Portra 400 35mm');
    await press('Save Film');
    const [first] = bridge.callsOf('save_film_preset').map((c) => c.preset as FilmPreset);
    expect(first).toMatchObject({ name: 'Kodak Portra 400 35mm', manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: '35mm', icon: null });
    expect(first.id).toMatch(/^film_\d+$/);
    expect(cards()).toEqual(['Kodak Portra 400 35mm']);
    expect(document.querySelector('.preset-card.selected')!.getAttribute('data-preset-id')).toBe('/p/film_Kodak_Portra_400_35mm.txt');

    type('e.g., 400, 100, 800', '800');
    await press('Update Film Preset');
    const second = bridge.callsOf('save_film_preset')[1].preset as FilmPreset;
    expect(second).toMatchObject({ id: '/p/film_Kodak_Portra_400_35mm.txt', name: 'Kodak Portra 400 35mm', iso: '800' });
    expect(second.created).toBe(first.created);
    expect(screen.queryByRole('button', { name: 'Update Film Preset' })).toBeNull();
  });

  it('shows a failed update in the alert; the card keeps what is stored, the form the change', async () => {
    stored = [film({ name: 'Kodak Portra 400' })];
    bridge.on('save_film_preset', () => {
      throw 'Failed to write preset file: disk full';
    });
    await open();
    await act(async () => fireEvent.click(screen.getByText('Kodak Portra 400')));
    type('e.g., 400, 100, 800', '160');
    await press('Update Film Preset');
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Error')).toBeTruthy();
    expect(within(dialog).getByText('Failed to update preset: Failed to write preset file: disk full')).toBeTruthy();
    expect(screen.getByText('ISO 400 • 35mm')).toBeTruthy();
    expect(screen.queryByText('ISO 160 • 35mm')).toBeNull();
    expect(input('e.g., 400, 100, 800').value).toBe('160');
    expect(screen.getByRole('button', { name: 'Update Film Preset' })).toBeTruthy();
  });

  it('adds no card for a refused new preset and keeps the form to try again', async () => {
    stored = [film({ name: 'Kodak Portra 400', format: 'medium_format' })];
    bridge.on('save_film_preset', () => {
      throw 'File name too long (os error 36)';
    });
    await open();
    fill('Ilford', 'HP5', '400');
    await press('35mm');
    await press('Save Film');
    expect(screen.getByText('Failed to save new preset: File name too long (os error 36)')).toBeTruthy();
    expect(cards()).toEqual(['Kodak Portra 400']);
    expect(document.querySelector('.preset-card.selected')).toBeNull();
    expect(input('Film name').value).toBe('Ilford HP5 400 35mm');
  });

  it('saves nothing on Continue in save-as-new mode when the name exists in another case', async () => {
    stored = [film({ name: 'My Portra' })];
    const { onComplete } = await open();
    await act(async () => fireEvent.click(screen.getByText('My Portra')));
    type('e.g., Kodak, Fujifilm, Ilford', 'Kodak2');
    await press('Save as New Film');
    type('Film name', 'MY PORTRA');
    await act(async () => fireEvent.click(continueButton()));
    expect(bridge.callsOf('save_film_preset')).toEqual([]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('saves a new preset on Continue with its icon key and a null type', async () => {
    stored = [film({ name: 'Kodak Portra 400' })];
    await open();
    await act(async () => fireEvent.click(screen.getByText('Kodak Portra 400')));
    await press('Medium Format');
    await press('Save as New Film');
    expect(input('Film name').value).toBe('Kodak Portra 400 400 Medium Format');
    await act(async () => fireEvent.click(continueButton()));
    expect(bridge.callsOf('save_film_preset')[0].preset).toMatchObject({
      name: 'Kodak Portra 400 400 Medium Format',
      film_stock_type: null,
      icon: 'films/medium-format.svg',
      format: 'medium_format',
    });
  });

  it('lists cards with their lines, filters and the no-match text', async () => {
    stored = [
      film({ name: 'Kodak Portra 400', film_stock_type: 'Colour Negative (C-41)' }),
      film({ name: '<img src=x onerror=alert(1)>', manufacturer: 'Ilford', film_name: 'HP5', format: 'medium_format', film_stock_type: 'Foo' }),
      film({ name: 'Bare', manufacturer: '', film_name: '', iso: '', format: '', film_stock_type: null, created: '', modified: '' }),
    ];
    await open();
    expect(screen.getByText('Film Information')).toBeTruthy();
    expect(cards()).toEqual(['<img src=x onerror=alert(1)>', 'Bare', 'Kodak Portra 400']);
    expect(document.querySelector('#film-preset-grid img[src="x"]')).toBeNull();
    expect(screen.getByText('Ilford HP5')).toBeTruthy();
    expect(screen.queryByText('Kodak Portra 400', { selector: '.preset-card-subtitle' })).toBeNull();
    expect(screen.getByText('ISO 400 • Medium Format')).toBeTruthy();
    const chips = [...document.querySelectorAll('.filter-chip')].map((c) => c.textContent);
    expect(chips).toEqual(['All', '35mm', 'Medium Format', 'All Types', 'Colour Negative (C-41)', 'Unknown type (Foo)']);

    await act(async () => fireEvent.click(screen.getByText('Medium Format', { selector: '.filter-chip__label' })));
    expect(cards()).toEqual(['<img src=x onerror=alert(1)>']);
    await act(async () => fireEvent.click(document.querySelector('.preset-sidebar__search-toggle')!));
    fireEvent.change(document.getElementById('film-search-input')!, { target: { value: 'portra' } });
    expect(screen.getByText('No films found matching "portra" with format "medium_format"')).toBeTruthy();
  });

  it('has no "All" format chip when the presets share one format; the edge tab widens the list', async () => {
    stored = [film({ name: 'A' }), film({ name: 'B', film_name: 'Gold' })];
    await open();
    const sidebar = document.getElementById('film-sidebar')!;
    const tab = sidebar.querySelector('.preset-sidebar__edge-tab')!;
    expect([tab.textContent, sidebar.style.width]).toEqual(['▶', '320px']);
    await act(async () => fireEvent.click(tab));
    expect([tab.textContent, sidebar.style.width]).toEqual(['◀', '80%']);
    expect([...document.querySelectorAll('.filter-chip')].map((c) => c.textContent)).toEqual(['35mm', 'All Types']);
  });

  it('puts pinned and frequent films first and pins without selecting', async () => {
    stored = [film({ name: 'A', film_name: 'A' }), film({ name: 'B', film_name: 'B' }), film({ name: 'C', film_name: 'C' })];
    let usage: UsageStore = {
      version: 1,
      pinned: { film: ['kodak|c|400|35mm'] },
      usage: { film: { 'kodak|b|400|35mm': { count: 3, last_used: '2026-01-01T00:00:00Z' } } },
      camera_lens: {},
    };
    bridge.on('get_usage_store', () => usage);
    bridge.on('set_preset_pinned', ({ key }) => {
      usage = { ...usage, pinned: { film: [key as string, ...(usage.pinned.film ?? [])] } };
      return usage;
    });
    await open();
    const headers = () => [...document.querySelectorAll('[role="separator"]')].map((h) => h.getAttribute('aria-label'));
    expect(headers()).toEqual(['Pinned', 'Frequently used', 'All films']);
    expect(cards()).toEqual(['C', 'B', 'A']);
    const cardA = document.querySelector('[data-preset-id="/p/A.txt"]')!;
    await act(async () => fireEvent.click(within(cardA as HTMLElement).getByRole('button', { name: 'Pin to top' })));
    expect(bridge.callsOf('set_preset_pinned')).toEqual([{ kind: 'film', key: 'kodak|a|400|35mm', pinned: true }]);
    expect(cards()).toEqual(['A', 'C', 'B']);
    expect(headers()).toEqual(['Pinned', 'Frequently used']);
    expect(document.querySelector('.preset-card.selected')).toBeNull();
    expect(input('e.g., Kodak, Fujifilm, Ilford').value).toBe('');
  });

  it('starts at its heading; cards take Tab, Enter and Space, and a pin keeps its Enter to itself', async () => {
    stored = [film({ name: 'A', film_name: 'A' }), film({ name: 'B', film_name: 'B', iso: '100' })];
    bridge.on('set_preset_pinned', ({ kind, key }) => ({ version: 1, pinned: { [kind as string]: [key] }, usage: {}, camera_lens: {} }));
    await open();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Select Film' }));
    const card = (id: string) => document.querySelector<HTMLElement>(`[data-preset-id="/p/${id}.txt"]`)!;
    expect(card('A').tabIndex).toBe(0);
    expect(card('A').getAttribute('role')).toBe('button');
    // The pin: the key, then the click a browser makes of it on a button.
    const pin = within(card('A')).getByRole('button', { name: 'Pin to top' });
    pin.focus();
    await act(async () => {
      const down = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      pin.dispatchEvent(down);
      if (!down.defaultPrevented) pin.click();
    });
    expect(bridge.callsOf('set_preset_pinned')).toEqual([{ kind: 'film', key: 'kodak|a|400|35mm', pinned: true }]);
    expect(document.querySelector('.preset-card.selected')).toBeNull();
    expect(input('e.g., Kodak, Fujifilm, Ilford').value).toBe('');

    await act(async () => fireEvent.keyDown(card('B'), { key: 'Enter' }));
    expect(card('B').className).toBe('preset-card selected');
    expect(card('B').getAttribute('aria-pressed')).toBe('true');
    expect(input('e.g., 400, 100, 800').value).toBe('100');
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    await act(async () => card('A').dispatchEvent(space));
    expect(space.defaultPrevented).toBe(true);
    expect(input('e.g., 400, 100, 800').value).toBe('400');
  });

  it('offers custom formats after the built-ins; a reused built-in value changes only its icon', async () => {
    bridge.on('load_custom_config', () =>
      JSON.stringify({
        customFilmTypes: [{ value: 'lomo', label: 'LomoChrome' }],
        customFilmFormats: [
          { value: 'half', label: 'Half Frame', icon: 'films/aps.svg' },
          { value: '35mm', label: 'Thirty-five', icon: 'films/instant.svg' },
        ],
        lastModified: '2026-01-01T00:00:00.000Z',
      }),
    );
    await open();
    const buttons = [...document.querySelectorAll('.film-step-format-button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['35mm', 'Medium Format', 'Large Format', 'Instant', 'APS', '110 Film', 'Half Frame']);
    expect(buttons[0].querySelector('img')!.getAttribute('src')).toBe(filmFormatIcons['instant.svg']);
    await act(async () => fireEvent.click(screen.getByRole('combobox', { name: 'Film Type' })));
    expect(screen.getByRole('option', { name: 'LomoChrome' })).toBeTruthy();
  });

  it('falls back to the built-ins and an empty list when loads fail', async () => {
    bridge.handlers.delete('load_film_presets');
    bridge.on('load_custom_config', () => '{broken');
    await open({ initialData: { manufacturer: 'Fuji', film_name: 'Velvia', iso: '50', format: 'aps', film_stock_type: '' } });
    expect(screen.getByText('No film presets saved yet')).toBeTruthy();
    expect(document.querySelectorAll('.film-step-format-button')).toHaveLength(6);
    expect(input('e.g., Kodak, Fujifilm, Ilford').value).toBe('Fuji');
    expect(continueButton().disabled).toBe(false);
    // Returning with data: a change offers Save Film, not Update.
    type('e.g., 400, 100, 800', '100');
    expect(screen.getByRole('button', { name: 'Save Film' })).toBeTruthy();
  });
});
