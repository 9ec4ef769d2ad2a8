import { describe, expect, it } from 'vitest';
import {
  apertureText,
  autoLensName,
  combinedLensName,
  EMPTY_LENS_FORM,
  filmLabel,
  focalText,
  frameNumber,
  isDecimalInput,
  lensDisplayName,
  nameWithRange,
  normalizeLensForm,
  type LensFormFields,
  type LensType,
} from './lens-text';

const form = (f: Partial<LensFormFields>): LensFormFields => ({ ...EMPTY_LENS_FORM, ...f });

describe('normalizeLensForm', () => {
  it.each<[string, Partial<LensFormFields>, LensType, Partial<LensFormFields>]>([
    ['a prime typed by hand', { manufacturer: 'Zeiss', focalMin: '50', apertureMax: '1.8' }, 'prime',
      { name: 'Zeiss 50mm f/1.8', focalMax: '50', apertureMin: '1.8', model: '' }],
    ['a model repeating the manufacturer loses it', { manufacturer: 'Sigma', model: 'Sigma 85mm', focalMin: '85', apertureMax: '1.4' }, 'prime',
      { model: '85mm', name: 'Sigma 85mm 85mm f/1.4' }],
    ['a model equal to the manufacturer becomes empty', { manufacturer: 'Sigma', model: 'sigma', focalMin: '85', apertureMax: '1.4' }, 'prime',
      { model: '', name: 'Sigma 85mm f/1.4' }],
    ['separators after the prefix go too', { manufacturer: 'Canon', model: 'Canon - : EF 50', focalMin: '50', apertureMax: '1.2' }, 'prime',
      { model: 'EF 50' }],
    ['a zoom keeps both ends', { manufacturer: 'Nikon', focalMin: '24', focalMax: '70', apertureMax: '2.8', apertureMin: '4' }, 'zoom',
      { name: 'Nikon 24-70mm f/2.8-4', focalMax: '70', apertureMin: '4' }],
    ['a zoom with equal ends reads like a prime', { manufacturer: 'Nikon', focalMin: '50', focalMax: '50', apertureMax: '2', apertureMin: '2' }, 'zoom',
      { name: 'Nikon 50mm f/2' }],
    ['a given name stays', { name: 'My Lens', manufacturer: 'Leica', focalMin: '35', apertureMax: '2' }, 'prime', { name: 'My Lens' }],
    ['a prime drops what was typed for the long end', { manufacturer: 'Leica', focalMin: '35', focalMax: '90', apertureMax: '2', apertureMin: '4' }, 'prime',
      { focalMax: '35', apertureMin: '2', name: 'Leica 35mm f/2' }],
    ['blank runs collapse', { manufacturer: '  Pentax  ', model: '  SMC   Takumar ', focalMin: '55', apertureMax: '1.8' }, 'prime',
      { name: 'Pentax SMC Takumar 55mm f/1.8' }],
  ])('%s', (_name, input, type, expected) => {
    const original = form(input);
    const copy = { ...original };
    expect(normalizeLensForm(original, type)).toMatchObject(expected);
    expect(original).toEqual(copy);
  });
});

describe('autoLensName', () => {
  it.each<[Partial<LensFormFields>, LensType, string]>([
    [{ manufacturer: 'Minolta', model: 'Minolta AF 28mm', focalMin: '28', apertureMax: '2.8' }, 'prime', 'Minolta AF 28mm 28mm f/2.8'],
    [{ manufacturer: 'Minolta', model: 'minolta', focalMin: '28', apertureMax: '2.8' }, 'prime', 'Minolta 28mm f/2.8'],
    [{ manufacturer: 'Tamron', focalMin: '70', focalMax: '210', apertureMax: '4', apertureMin: '5.6' }, 'zoom', 'Tamron 70-210mm f/4-5.6'],
    [{ manufacturer: 'Tamron', focalMin: '70', focalMax: '210', apertureMax: '4', apertureMin: '5.6' }, 'prime', 'Tamron 70mm f/4'],
    [{ manufacturer: 'Tamron', focalMin: '70', focalMax: '70', apertureMax: '4' }, 'zoom', 'Tamron 70mm f/4'],
    [{ manufacturer: '', model: 'AF 28mm', focalMin: '28', apertureMax: '2.8' }, 'prime', ''],
    [{ manufacturer: 'Minolta', focalMin: '', apertureMax: '2.8' }, 'prime', ''],
    [{ manufacturer: 'Minolta', focalMin: '28', apertureMax: '' }, 'prime', ''],
  ])('%j (%s) → %j', (input, type, name) => expect(autoLensName(form(input), type)).toBe(name));
});

describe('the lenses step name texts', () => {
  it.each<[Partial<LensFormFields>, string]>([
    [{ manufacturer: 'Sigma', model: '85mm f/1.4 Art', focalMin: '85', apertureMax: '1.4' }, 'Sigma 85mm f/1.4 Art 85mm ƒ/1.4'],
    [{ manufacturer: 'Sigma', model: 'sigma 85 Art', focalMin: '85', apertureMax: '1.4' }, 'sigma 85 Art 85mm ƒ/1.4'],
    [{ manufacturer: 'Canon', model: 'FD', focalMin: '35', focalMax: '105', apertureMax: '3.5', apertureMin: '4.5' }, 'Canon FD 35-105mm ƒ/3.5-4.5'],
    [{ manufacturer: 'Canon', model: 'FD' }, 'Canon FD'],
  ])('combined name of %j is %j', (input, name) => expect(combinedLensName(form(input))).toBe(name));

  it('puts a picked name before the range', () => {
    expect(nameWithRange(form({ name: 'Old Lens', focalMin: '50', apertureMax: '2' }))).toBe('Old Lens 50mm ƒ/2');
  });
});

describe('lens texts on frames', () => {
  it.each<[Record<string, string> | null, string]>([
    [null, 'Unknown'],
    [{ manufacturer: 'Leica', model: 'Leica Summicron' }, 'Leica Summicron'],
    [{ make: 'Leica', model: 'Summicron' }, 'Leica Summicron'],
    [{ manufacturer: 'Leica' }, 'Leica'],
    [{ model: ' Summicron ' }, 'Summicron'],
    [{ name: ' Custom ' }, 'Custom'],
    [{ lensName: 'From elsewhere' }, 'From elsewhere'],
    [{}, 'Unknown'],
  ])('display name of %j is %j', (lens, name) => expect(lensDisplayName(lens)).toBe(name));

  it.each<[Record<string, string>, string, string]>([
    [{ focalMin: '50', apertureMax: '2' }, '50mm', 'f/2'],
    [{ focalMin: '24', focalMax: '70', apertureMax: '2.8', apertureMin: '4' }, '24-70mm', 'f/2.8-4'],
    [{ focalMin: '50', focalMax: '50', apertureMax: '2', apertureMin: '2' }, '50mm', 'f/2'],
    [{ focal_min: '85', aperture_max: '1.4' }, '85mm', 'f/1.4'],
    [{ focalLength: '35', maxAperture: '2' }, '35mm', 'f/2'],
    [{ focalLengthMin: '70', focalLengthMax: '200', aperture_max: '4' }, '70-200mm', 'f/4'],
    [{}, '', ''],
  ])('%j shows %j and %j', (lens, focal, aperture) => {
    expect(focalText(lens)).toBe(focal);
    expect(apertureText(lens)).toBe(aperture);
  });

  it('labels the film, or names the product without one', () => {
    expect(filmLabel({ manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: 'medium_format', film_stock_type: '' }))
      .toBe('Kodak Portra • 400 ISO • Medium Format');
    expect(filmLabel({ manufacturer: 'Ilford', film_name: 'HP5', iso: '400', format: '35mm', film_stock_type: '' })).toBe('Ilford HP5 • 400 ISO • 35mm');
    expect(filmLabel({ manufacturer: '', film_name: 'HP5', iso: '400', format: '35mm', film_stock_type: '' })).toBe('Kelvra');
    expect(filmLabel(null)).toBe('Kelvra');
  });

  it('numbers frames with two digits at least', () => {
    expect([0, 8, 9, 99, 100].map(frameNumber)).toEqual(['01', '09', '10', '100', '101']);
  });
});

describe('number fields', () => {
  it.each([
    ['', true], ['5', true], ['50', true], ['1.8', true], ['.5', true], ['1.', true],
    ['1.8.', false], ['1..8', false], ['f', false], ['5a', false], ['-1', false], [' 5', false], ['1,8', false],
  ])('%j accepted: %s', (value, ok) => expect(isDecimalInput(value)).toBe(ok));
});
