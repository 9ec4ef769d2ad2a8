import { describe, expect, it } from 'vitest';
import { artwork, filmFormatIcons, lensIcons } from '../artwork';
import { FILM_FORMATS, type FilmFormatOption } from './built-in-tables';
import { filmIconImage, filmIconKey, lensIconImage, lensIconKeyForFocal, normalizeIconKey } from './icon-keys';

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
