import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import { artwork, filmFormatIcons, lensIcons } from '../artwork';
import {
  addCustomFilmFormat,
  addCustomFilmType,
  addFrameSizeOption,
  clearFrameSizeCache,
  filmIconImage,
  filmIconKey,
  filmTypeLabel,
  FILM_FORMATS,
  FILM_TYPES,
  frameSizeCache,
  frameSizeFromLegacyFormat,
  frameSizesForFormat,
  getCurrentConfig,
  getFrameSizeOptions,
  isKnownFilmType,
  lensIconImage,
  lensIconKeyForFocal,
  normalizeIconKey,
  removeCustomFilmFormat,
  removeCustomFilmType,
  removeFrameSizeOption,
  updateCustomFilmFormat,
  updateCustomFilmType,
  updateFrameSizeOption,
  type FilmFormatOption,
} from './catalogue';

describe('normalizeIconKey', () => {
  it.each([
    ['/assets/lens-wide-AB12cd34.svg', 'lenses', 'lenses/lens-wide.svg'],
    ['/assets/lens-wide-ab12.svg', 'lenses', 'lenses/lens-wide-ab12.svg'], // too short for a hash
    ['/assets/35mm-Bx_9k2q.svg', 'films', 'films/35mm.svg'],
    ['/assets/35mm-Bx_9k-2q.svg', 'films', 'films/35mm-Bx_9k-2q.svg'], // only the part after the last dash counts
    ['/other/lens-wide-AB12cd34.svg', 'lenses', 'lenses/lens-wide-AB12cd34.svg'], // not an asset path
    ['/assets/-AB12cd34.svg', 'lenses', 'lenses/-AB12cd34.svg'], // dash is the stem's first character
    ['  films/aps.svg  ', 'lenses', 'films/aps.svg'],
    ['lenses/tlr.svg', 'films', 'lenses/tlr.svg'],
    ['tlr.svg', 'lenses', 'lenses/tlr.svg'],
    ['some/dir/tlr', 'lenses', null],
    ['.hidden', 'lenses', null],
    ['a.b.png', 'films', 'films/a.b.png'],
    ['', 'lenses', null],
    ['   ', 'films', null],
    [null, 'films', null],
  ] as const)('%j in %s gives %j', (value, folder, expected) => {
    expect(normalizeIconKey(value, folder)).toBe(expected);
  });
});

describe('lens icons', () => {
  it.each([
    ['', 'lenses/lens-prime.svg'],
    ['wide', 'lenses/lens-prime.svg'],
    ['12', 'lenses/lens-ultrawide.svg'],
    ['20', 'lenses/lens-ultrawide.svg'],
    ['21', 'lenses/lens-wide.svg'],
    ['35mm', 'lenses/lens-wide.svg'],
    ['50mm', 'lenses/lens-prime.svg'],
    ['70', 'lenses/lens-prime.svg'],
    ['85', 'lenses/lens-small.svg'],
    ['135', 'lenses/lens-small.svg'],
    ['300', 'lenses/lens-large.svg'],
    ['300.5', 'lenses/super-telephoto.svg'],
    ['600', 'lenses/super-telephoto.svg'],
    // Only the leading decimal number counts: no exponent, no "Infinity".
    ['Infinity', 'lenses/lens-prime.svg'],
    ['1e3', 'lenses/lens-ultrawide.svg'],
    ['2e2mm', 'lenses/lens-ultrawide.svg'],
    ['.5', 'lenses/lens-ultrawide.svg'],
    [' 85 mm', 'lenses/lens-small.svg'],
    ['f/2', 'lenses/lens-prime.svg'],
    [135, 'lenses/lens-small.svg'],
  ])('focal %j gives %s', (focal, key) => {
    expect(lensIconKeyForFocal(focal)).toBe(key);
  });

  it('prefers a known icon, then the focal length', () => {
    expect(lensIconImage('lenses/tlr.svg', '300')).toBe(lensIcons['tlr.svg']);
    expect(lensIconImage('/assets/folding-camera-lens-Zz99yy88.svg', '')).toBe(lensIcons['folding-camera-lens.svg']);
    expect(lensIconImage('lenses/unknown.svg', '400')).toBe(lensIcons['super-telephoto.svg']);
    expect(lensIconImage(null, '')).toBe(lensIcons['lens-prime.svg']);
  });
});

describe('film icons', () => {
  const custom: FilmFormatOption[] = [
    ...FILM_FORMATS,
    { value: 'half', label: 'Half', icon: 'films/aps.svg' },
    { value: 'generic', label: 'Generic', icon: 'films/film.svg' },
    { value: 'odd', label: 'Odd', icon: 'nothing' },
    { value: 'hashed', label: 'Hashed', icon: '/assets/110-AbCdEf12.png' },
  ];
  it.each([
    ['35mm', 'films/35mm.svg'],
    [' medium_format ', 'films/medium-format.svg'],
    ['110', 'films/110.png'],
    ['half', 'films/aps.svg'],
    ['generic', 'films/custom-film.svg'],
    ['odd', 'films/custom-film.svg'],
    ['hashed', 'films/110.png'],
    ['unlisted', 'films/custom-film.svg'],
    ['', 'films/35mm.svg'],
  ])('format %j gives %s', (format, key) => {
    expect(filmIconKey(format, custom)).toBe(key);
  });

  it('chooses the preset icon, then the format icon', () => {
    expect(filmIconImage('films/film.svg', '35mm')).toBe(artwork.film);
    expect(filmIconImage('films/instant.svg', '35mm')).toBe(filmFormatIcons['instant.svg']);
    expect(filmIconImage('lenses/tlr.svg', 'aps')).toBe(filmFormatIcons['aps.svg']);
    expect(filmIconImage(null, 'mystery')).toBe(artwork.customFilm);
  });
});

describe('labels and frame sizes', () => {
  const types = [...FILM_TYPES, { value: 'lomo', label: 'Lomo Purple' }];
  it.each([
    ['lomo', types, 'Lomo Purple'],
    ['Infrared B&W', types, 'Infrared B&W'],
    ['Infrared B&W', [], 'Infrared B&W'],
    ['Foo', types, 'Unknown type (Foo)'],
    ['', types, ''],
    [null, types, ''],
  ] as const)('filmTypeLabel(%j)', (value, list, label) => {
    expect(filmTypeLabel(value, list)).toBe(label);
  });

  it('knows a type only when it is listed', () => {
    expect(isKnownFilmType('lomo', types)).toBe(true);
    expect(isKnownFilmType('lomo')).toBe(false);
    expect(isKnownFilmType('', types)).toBe(false);
  });

  it.each([
    ['medium_format_6_6', '6x6'],
    ['medium_format_6x7', '6x7'],
    ['medium_format_6_9', '6x9'],
    ['medium_format_6_12', '6x12'],
    ['medium_format_6x17', '6x17'],
    ['medium_format_6_4_5', '6x4.5'],
    ['medium_format_6x4.5', '6x4.5'],
    ['large_format_4_5', '4x5'],
    ['large_format_11x14', '11x14'],
    ['large_format_16_20', '16x20'],
    ['35mm_24x36', '24x36'],
    ['35mm_18x24', '18x24'],
    ['aps_16x30', '16x30'],
    ['medium_format', 'medium_format'],
    ['medium_format_6_5', 'medium_format_6_5'],
    ['half_frame', 'half_frame'],
  ])('legacy %s gives %s', (id, size) => {
    expect(frameSizeFromLegacyFormat(id)).toBe(size);
  });

  it('lists built-in frame sizes per format only', () => {
    expect(frameSizesForFormat('35mm').map((o) => o.label)).toEqual(['Full Frame', 'Half Frame']);
    expect(frameSizesForFormat('medium_format').map((o) => o.value)).toEqual(['6x6', '6x7', '6x9', '6x4.5', '6x8', '6x12', '6x17']);
    expect(frameSizesForFormat('instant')[2]).toEqual({ value: '6.2x9.9', label: '6.2×9.9cm (Instax Mini)' });
    expect(frameSizesForFormat('half_frame')).toEqual([]);
    expect(frameSizesForFormat('toString')).toEqual([]);
  });
});

describe('the custom configuration through the bridge', () => {
  let bridge: MockBridge;
  let stored: string;
  beforeEach(() => {
    bridge = installMockBridge();
    stored = '';
    bridge.on('load_custom_config', () => stored);
    clearFrameSizeCache();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    removeMockBridge();
    vi.restoreAllMocks();
  });

  const doc = (extra: object) =>
    JSON.stringify({ customFilmTypes: [], customFilmFormats: [], lastModified: '2026-01-01T00:00:00.000Z', ...extra });

  // A stored document that is JSON but lacks a list is a fault worth a line
  // on the console; no document at all is not.
  it.each([
    ['no document', '', false],
    ['text that is not JSON', '{not json', false],
    ['the JSON value null', 'null', false],
    ['a document without customFilmFormats', JSON.stringify({ customFilmTypes: [{ value: 'x', label: 'X' }] }), true],
    ['an empty object', '{}', true],
    ['a number', '5', true],
    ['a list', '[]', true],
    ['a text', '"text"', true],
    ['true', 'true', true],
    ['false', 'false', true],
    ['zero', '0', true],
  ])('falls back to the built-ins for %s', async (_name, text, reported) => {
    stored = text;
    const config = await getCurrentConfig();
    expect(config.filmTypes).toEqual(FILM_TYPES);
    expect(config.filmFormats).toEqual(FILM_FORMATS);
    expect(config.frameSizeConfig.userCustom).toEqual({});
    expect(config.lastModified).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const lines = vi.mocked(console.error).mock.calls.filter(([first]) => first === 'getCurrentConfig: Error occurred:');
    expect(lines).toHaveLength(reported ? 1 : 0);
  });

  it('changes a stored document that is no object as the empty document, not as a missing one', async () => {
    const saved: Record<string, unknown>[] = [];
    bridge.on('save_custom_config', ({ config }) => {
      saved.push(JSON.parse(config as string));
    });
    stored = '[]';
    await expect(updateCustomFilmType('lomo', { value: 'lomo', label: 'Lomo' })).rejects.toThrow('Film type not found');
    await expect(updateCustomFilmFormat('half', FILM_FORMATS[0])).rejects.toThrow('Film format not found');
    expect(saved).toEqual([]);
    await removeCustomFilmType('lomo');
    stored = '5';
    await addCustomFilmType({ value: 'lomo', label: 'Lomo' });
    expect(saved).toHaveLength(2);
    for (const doc of saved) {
      expect(Object.keys(doc)).toEqual(['customFilmTypes', 'customFilmFormats', 'customFrameSizeConfig', 'lastModified']);
      expect(doc.customFilmFormats).toEqual([]);
    }
    expect(saved[0].customFilmTypes).toEqual([]);
    expect(saved[1].customFilmTypes).toEqual([{ value: 'lomo', label: 'Lomo' }]);
  });

  it('falls back when the command is refused', async () => {
    bridge.handlers.delete('load_custom_config');
    expect((await getCurrentConfig()).filmFormats).toHaveLength(6);
    expect(console.error).toHaveBeenCalledWith('Failed to load custom config:', 'Command load_custom_config not found');
  });

  it('appends the stored types and formats to the built-ins', async () => {
    stored = doc({
      customFilmTypes: [{ value: 'lomo', label: 'Lomo' }, null],
      customFilmFormats: [{ value: 'half', label: 'Half Frame', icon: 'films/aps.svg' }],
      customFrameSizeConfig: { userCustom: { '35mm': [{ value: '24x65', label: 'Pano' }] }, lastModified: 'L' },
    });
    const config = await getCurrentConfig();
    expect(config.filmTypes.map((t) => t.value).slice(8)).toEqual(['lomo']);
    expect(config.filmFormats).toHaveLength(7);
    expect(config.filmFormats[6].value).toBe('half');
    expect(config.frameSizeConfig.userCustom['35mm']).toHaveLength(1);
    expect(config.frameSizeConfig.lastModified).toBe('L');
    expect(config.lastModified).toBe('2026-01-01T00:00:00.000Z');
  });

  it('refuses changes as the table says, and saves none of them', async () => {
    await expect(updateCustomFilmType('Infrared B&W', { value: 'a', label: 'a' })).rejects.toThrow('Cannot update default film type');
    await expect(updateCustomFilmType('x', { value: 'a', label: 'a' })).rejects.toThrow('No custom film types to update');
    await expect(removeCustomFilmType('Orthochromatic B&W')).rejects.toThrow('Cannot remove default film type');
    await expect(removeCustomFilmType('x')).rejects.toThrow('No custom film types to remove');
    await expect(updateCustomFilmFormat('aps', FILM_FORMATS[0])).rejects.toThrow('Cannot update default film format');
    await expect(updateCustomFilmFormat('x', FILM_FORMATS[0])).rejects.toThrow('No custom film formats to update');
    await expect(removeCustomFilmFormat('110')).rejects.toThrow('Cannot remove default film format');
    await expect(removeCustomFilmFormat('x')).rejects.toThrow('No custom film formats to remove');
    await expect(addCustomFilmType({ value: 'Infrared B&W', label: 'dup' })).rejects.toThrow('Film type already exists');
    await expect(addCustomFilmFormat({ value: '35mm', label: 'dup', icon: '' })).rejects.toThrow('Film format already exists');
    stored = doc({ customFilmTypes: [{ value: 'lomo', label: 'Lomo' }] });
    await expect(updateCustomFilmType('nope', { value: 'a', label: 'a' })).rejects.toThrow('Film type not found');
    await expect(updateCustomFilmFormat('nope', FILM_FORMATS[0])).rejects.toThrow('Film format not found');
    expect(bridge.callsOf('save_custom_config')).toEqual([]);
  });

  it('passes the refused save on to the caller', async () => {
    await expect(addCustomFilmType({ value: 'lomo', label: 'Lomo' })).rejects.toBe('Command save_custom_config not found');
    const sent = JSON.parse(bridge.callsOf('save_custom_config')[0].config as string);
    expect(Object.keys(sent)).toEqual(['customFilmTypes', 'customFilmFormats', 'customFrameSizeConfig', 'lastModified']);
    expect(sent.customFilmTypes).toEqual([{ value: 'lomo', label: 'Lomo' }]);
    expect(console.error).toHaveBeenCalledWith('Failed to save custom config:', 'Command save_custom_config not found');
  });

  it('replaces and removes stored entries when saving works', async () => {
    const saved: unknown[] = [];
    bridge.on('save_custom_config', ({ config }) => {
      saved.push(JSON.parse(config as string));
      stored = config as string;
    });
    stored = doc({ customFilmFormats: [{ value: 'half', label: 'Half', icon: 'films/aps.svg' }] });
    await updateCustomFilmFormat('half', { value: 'half', label: 'Half Frame', icon: 'films/110.png' });
    expect((await getCurrentConfig()).filmFormats[6].label).toBe('Half Frame');
    await removeCustomFilmFormat('half');
    expect((await getCurrentConfig()).filmFormats).toHaveLength(6);
    expect(saved).toHaveLength(2);
  });

  it('offers user frame sizes after the built-in ones, without repeats', async () => {
    stored = doc({
      customFrameSizeConfig: {
        userCustom: { medium_format: [{ value: '6x6', label: 'dup' }, { value: '6x3', label: '6×3' }] },
      },
    });
    const options = await getFrameSizeOptions('medium_format');
    expect(options.map((o) => o.value)).toEqual(['6x6', '6x7', '6x9', '6x4.5', '6x8', '6x12', '6x17', '6x3']);
    expect(options[0].label).toBe('6×6');
  });

  it('keeps no trace of a frame-size change whose save failed, and still reports the failure', async () => {
    await expect(addFrameSizeOption('35mm', { value: '24x36', label: 'x' })).rejects.toThrow(
      'This frame size already exists in the default options',
    );
    await expect(addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' })).rejects.toBe('Command save_custom_config not found');
    expect(console.error).toHaveBeenCalledWith('Failed to save frame size config:', 'Command save_custom_config not found');
    // Not offered, and a second try is a second save, not a duplicate.
    expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24']);
    await expect(addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' })).rejects.toBe('Command save_custom_config not found');
    expect(bridge.callsOf('save_custom_config')).toHaveLength(2);
    expect(frameSizeCache?.userCustom).toEqual({});
    await removeFrameSizeOption('aps', 'x'); // no user list: nothing happens
    expect(bridge.callsOf('save_custom_config')).toHaveLength(2);
  });

  // What is stored, and a save that fails until `failing` is cleared.
  function storeWithFailingSave(userCustom: object) {
    const saved: { customFrameSizeConfig: { userCustom: Record<string, { value: string }[]> } }[] = [];
    const control = { failing: true };
    stored = doc({ customFrameSizeConfig: { userCustom, lastModified: 'L' } });
    bridge.on('save_custom_config', ({ config }) => {
      if (control.failing) throw 'Failed to save config: disk full';
      saved.push(JSON.parse(config as string));
      stored = config as string;
    });
    return { saved, control };
  }

  it('retries a failed removal or edit on what is stored', async () => {
    storeWithFailingSave({ '35mm': [{ value: 'xpan', label: 'XPAN' }] });
    for (let i = 0; i < 2; i += 1) {
      await expect(removeFrameSizeOption('35mm', 'xpan')).rejects.toBe('Failed to save config: disk full');
      expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24', 'xpan']);
    }
    await expect(updateFrameSizeOption('35mm', 'xpan', { value: 'xpan', label: 'Wide' })).rejects.toBe('Failed to save config: disk full');
    expect((await getFrameSizeOptions('35mm'))[2]).toEqual({ value: 'xpan', label: 'XPAN' });
    expect(bridge.callsOf('save_custom_config')).toHaveLength(3);
  });

  it('does not drop an entry whose removal failed when the next addition is saved', async () => {
    const { saved, control } = storeWithFailingSave({ '35mm': [{ value: 'xpan', label: 'XPAN' }] });
    await expect(removeFrameSizeOption('35mm', 'xpan')).rejects.toBe('Failed to save config: disk full');
    control.failing = false;
    await addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' });
    expect(saved).toHaveLength(1);
    expect(saved[0].customFrameSizeConfig.userCustom['35mm'].map((o) => o.value)).toEqual(['xpan', '24x65']);
    expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24', 'xpan', '24x65']);
  });

  it.each([
    ['a text', 'xpan'],
    ['a number', 5],
    ['null', null],
    ['an object', { value: 'xpan', label: 'XPAN' }],
  ])('counts a stored frame-size entry that is %s as none', async (_what, entry) => {
    stored = doc({
      customFrameSizeConfig: { userCustom: { '35mm': entry, medium_format: [{ value: '6x3', label: '6×3' }, 7, null] } },
    });
    expect((await getFrameSizeOptions('35mm')).map((o) => o.value)).toEqual(['24x36', '18x24']);
    expect((await getFrameSizeOptions('medium_format')).slice(-1)).toEqual([{ value: '6x3', label: '6×3' }]);
    expect((await getCurrentConfig()).frameSizeConfig.userCustom).toEqual({ medium_format: [{ value: '6x3', label: '6×3' }] });
    // An addition for that format starts a list of its own.
    const sent: string[] = [];
    bridge.on('save_custom_config', ({ config }) => {
      sent.push(config as string);
    });
    await addFrameSizeOption('35mm', { value: '24x65', label: 'Pano' });
    expect(JSON.parse(sent[0]).customFrameSizeConfig.userCustom['35mm']).toEqual([{ value: '24x65', label: 'Pano' }]);
  });
});
