import { describe, expect, it } from 'vitest';
import { FILM_TYPES, filmTypeLabel, frameSizesForFormat, isKnownFilmType } from './built-in-tables';

describe('labels and built-in frame sizes', () => {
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

  it('lists built-in frame sizes per format only', () => {
    expect(frameSizesForFormat('35mm').map((o) => o.label)).toEqual(['Full Frame', 'Half Frame']);
    expect(frameSizesForFormat('medium_format').map((o) => o.value)).toEqual(['6x6', '6x7', '6x9', '6x4.5', '6x8', '6x12', '6x17']);
    expect(frameSizesForFormat('instant')[2]).toEqual({ value: '6.2x9.9', label: '6.2×9.9cm (Instax Mini)' });
    expect(frameSizesForFormat('half_frame')).toEqual([]);
    expect(frameSizesForFormat('toString')).toEqual([]);
  });
});
