import { describe, expect, it, vi } from 'vitest';
import { storedDocument, useStoredConfig } from '../../test/stored-config';
import { FILM_FORMATS, FILM_TYPES } from './built-in-tables';
import {
  addCustomFilmFormat,
  addCustomFilmType,
  getCurrentConfig,
  removeCustomFilmFormat,
  removeCustomFilmType,
  updateCustomFilmFormat,
  updateCustomFilmType,
} from './custom-config';

describe('the custom configuration through the bridge', () => {
  const store = useStoredConfig();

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
    store.text = text;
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
    store.bridge.on('save_custom_config', ({ config }) => {
      saved.push(JSON.parse(config as string));
    });
    store.text = '[]';
    await expect(updateCustomFilmType('lomo', { value: 'lomo', label: 'Lomo' })).rejects.toThrow('Film type not found');
    await expect(updateCustomFilmFormat('half', FILM_FORMATS[0])).rejects.toThrow('Film format not found');
    expect(saved).toEqual([]);
    await removeCustomFilmType('lomo');
    store.text = '5';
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
    store.bridge.handlers.delete('load_custom_config');
    expect((await getCurrentConfig()).filmFormats).toHaveLength(6);
    expect(console.error).toHaveBeenCalledWith('Failed to load custom config:', 'Command load_custom_config not found');
  });

  it('appends the stored types and formats to the built-ins', async () => {
    store.text = storedDocument({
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
    store.text = storedDocument({ customFilmTypes: [{ value: 'lomo', label: 'Lomo' }] });
    await expect(updateCustomFilmType('nope', { value: 'a', label: 'a' })).rejects.toThrow('Film type not found');
    await expect(updateCustomFilmFormat('nope', FILM_FORMATS[0])).rejects.toThrow('Film format not found');
    expect(store.bridge.callsOf('save_custom_config')).toEqual([]);
  });

  it('passes the refused save on to the caller', async () => {
    await expect(addCustomFilmType({ value: 'lomo', label: 'Lomo' })).rejects.toBe('Command save_custom_config not found');
    const sent = JSON.parse(store.bridge.callsOf('save_custom_config')[0].config as string);
    expect(Object.keys(sent)).toEqual(['customFilmTypes', 'customFilmFormats', 'customFrameSizeConfig', 'lastModified']);
    expect(sent.customFilmTypes).toEqual([{ value: 'lomo', label: 'Lomo' }]);
    expect(console.error).toHaveBeenCalledWith('Failed to save custom config:', 'Command save_custom_config not found');
  });

  it('replaces and removes stored entries when saving works', async () => {
    const saved: unknown[] = [];
    store.bridge.on('save_custom_config', ({ config }) => {
      saved.push(JSON.parse(config as string));
      store.text = config as string;
    });
    store.text = storedDocument({ customFilmFormats: [{ value: 'half', label: 'Half', icon: 'films/aps.svg' }] });
    await updateCustomFilmFormat('half', { value: 'half', label: 'Half Frame', icon: 'films/110.png' });
    expect((await getCurrentConfig()).filmFormats[6].label).toBe('Half Frame');
    await removeCustomFilmFormat('half');
    expect((await getCurrentConfig()).filmFormats).toHaveLength(6);
    expect(saved).toHaveLength(2);
  });
});
