import { describe, expect, it } from 'vitest';
import {
  cleanLensModel,
  exportReport,
  filmFormatLabel,
  formatFamilyLabel,
  frameSizeLabel,
  importReport,
  isNumberText,
  lensName,
  lensSpecLine,
  presetDetails,
  presetTitle,
  readWholeNumber,
} from './labels';

describe('card labels', () => {
  it.each([
    ['35mm_24x36', '35mm'],
    ['medium_format_6x7', 'Medium Format'],
    ['large_format', 'Large Format'],
    ['aps', 'APS'],
    ['110', '110'],
    ['instant', 'Instant'],
    ['instant_wide', 'instant_wide'],
    ['', 'Unknown'],
  ])('format family of %j is %j', (value, label) => {
    expect(formatFamilyLabel(value)).toBe(label);
  });

  it.each([
    ['24x36', 'Full Frame'],
    ['6_4_5', '6×4.5cm'],
    ['6x4.5', '6×4.5cm'],
    ['8.5x10.8', '8.5×10.8cm (Instant)'],
    ['High_Vision', 'APS High Vision'],
    ['6x17', '6×17'],
    ['16x24_h', '16×24×h'],
    ['Classic', 'APS Classic'],
    ['square', 'square'],
    ['constructor', 'constructor'],
  ])('frame size %j shows as %j', (value, label) => {
    expect(frameSizeLabel(value)).toBe(label);
  });

  const formats = [{ value: 'half_frame_custom', label: 'Half Custom' }];
  it.each([
    ['35 mm', '35mm'],
    ['APS-C', 'APS'],
    ['Polaroid', 'Instant'],
    ['120', 'Medium Format'],
    ['medium_format', 'Medium Format'],
    ['8x10', 'Large Format'],
    ['half_frame_custom', 'Half Custom'],
    ['odd', 'odd'],
  ])('film format %j shows as %j', (value, label) => {
    expect(filmFormatLabel(value, formats)).toBe(label);
  });

  it.each([
    ['50', 50],
    ['  85mm', 85],
    ['50.5', 50],
    ['mm50', null],
    ['', null],
    [null, null],
  ])('reads %j as the whole number %j', (value, n) => {
    expect(readWholeNumber(value)).toBe(n);
  });
});

describe('the lens name rule', () => {
  it.each([
    [{ manufacturer: ' Sigma ', model: 'Sigma - 85mm Art' }, { manufacturer: 'Sigma', model: '85mm Art' }],
    [{ manufacturer: 'Zeiss', model: 'zeiss' }, { manufacturer: 'Zeiss', model: '' }],
    [{ manufacturer: 'Canon', model: 'Canon: FD 50' }, { manufacturer: 'Canon', model: 'FD 50' }],
    [{ manufacturer: '', model: 'Summicron' }, { manufacturer: '', model: 'Summicron' }],
  ])('cleans %j', (input, output) => {
    expect(cleanLensModel(input.manufacturer, input.model)).toEqual(output);
  });

  const base = { manufacturer: '', model: '', focalMin: '', focalMax: '', apertureMax: '', apertureMin: '' };
  it.each([
    [{ manufacturer: 'Sigma', model: 'Sigma 85mm f/1.4', focalMin: '85', focalMax: '85', apertureMax: '1.4' }, 'Sigma 85mm f/1.4 85mm ƒ/1.4'],
    [{ manufacturer: 'Nikon', focalMin: '24', focalMax: '70', apertureMax: '2.8' }, 'Nikon 24-70mm ƒ/2.8'],
    [{ manufacturer: 'Tamron', focalMin: '28', focalMax: '75', apertureMax: '2.8', apertureMin: '4' }, 'Tamron 28-75mm ƒ/2.8-4'],
    [{ manufacturer: 'Leica' }, 'Leica'],
    [{}, ''],
  ])('names %j %j', (fields, name) => {
    expect(lensName({ ...base, ...fields })).toBe(name);
  });

  it('writes the preview line with en dashes and the serial', () => {
    const f = { ...base, manufacturer: 'Nikon', focalMin: '24', focalMax: '70', apertureMax: '2.8', serial: '' };
    expect(lensSpecLine(f)).toBe('24–70mm · ƒ/2.8');
    expect(lensSpecLine({ ...f, apertureMin: '4', serial: '123' })).toBe('24–70mm · ƒ/2.8–ƒ/4 · SN 123');
    expect(lensSpecLine({ ...f, focalMin: '' })).toBeNull();
  });

  it.each([
    ['', true],
    ['1.4', true],
    ['.5', true],
    ['1.4.', false],
    ['1a', false],
    ['-2', false],
  ])('number text %j is accepted: %j', (t, ok) => {
    expect(isNumberText(t)).toBe(ok);
  });
});

describe('incoming presets', () => {
  it.each([
    ['camera', { manufacturer: 'Nikon', model: '' }, 'Nikon Unknown'],
    ['camera', { model: 'F3' }, 'Unknown F3'],
    ['film', { manufacturer: 'Kodak', name: 'Kodak Gold' }, 'Kodak Kodak Gold'],
    ['film', { manufacturer: 'Kodak', film_name: 'Gold', name: 'x' }, 'Kodak Gold'],
    ['lens', { name: 'Summicron' }, 'Summicron'],
    ['lens', {}, 'Unknown lens'],
    ['lens', null, 'Unknown preset'],
  ] as const)('a %s %j is titled %j', (kind, rec, title) => {
    expect(presetTitle(kind, rec as Record<string, unknown> | null)).toBe(title);
  });

  it('lists the detail lines that have values', () => {
    expect(presetDetails('camera', { serial: '12', film_format: '35mm', supported_frame_sizes: [] })).toEqual([
      'Serial: 12',
      'Format: 35mm',
      'Frames: None',
    ]);
    expect(presetDetails('camera', { serial: '' })).toEqual([]);
    expect(presetDetails('film', { iso: '400', format: '35mm', film_stock_type: null })).toEqual(['ISO: 400', 'Format: 35mm']);
    expect(
      presetDetails('lens', { manufacturer: 'Nikon', focal_min: '24', focal_max: '70', aperture_max: '2.8', aperture_min: '22' }),
    ).toEqual(['Maker: Nikon', 'Focal: 24-70mm', 'Aperture: ƒ/2.8–ƒ/22']);
    expect(presetDetails('lens', { focal_min: '50', focal_max: '50', aperture_max: '2', aperture_min: '2' })).toEqual([
      'Focal: 50mm',
      'Aperture: ƒ/2',
    ]);
  });

  it('reports an import as a success or, with invalid presets, as a warning', () => {
    expect(importReport('camera', { added: 0, replaced: 1, skipped: 0 }, [])).toEqual({
      message: 'Camera import complete. Added: 0 • Replaced: 1 • Skipped: 0',
      type: 'success',
    });
    expect(
      importReport('camera', { added: 1, replaced: 0, skipped: 0 }, [{ incoming: { manufacturer: 'Nikon' }, reason: 'Missing model' }]),
    ).toEqual({
      message: 'Camera import complete.\nAdded: 1 • Replaced: 0 • Skipped: 0 • Invalid: 1\n\nSkipped:\nNikon Unknown (Missing model)',
      type: 'warning',
    });
  });

  it.each([
    ['camera', 1, 'Exported 1 camera preset.'],
    ['camera', 0, 'Exported 0 camera presets.'],
    ['lens', 2, 'Exported 2 lens presets.'],
  ] as const)('export of %s × %d reads %j', (kind, n, text) => {
    expect(exportReport(kind, n)).toBe(text);
  });
});
