import { describe, expect, it, vi } from 'vitest';
import type { UsageStore } from '../../types/backend';
import {
  buildPresetSections,
  byName,
  cameraDisplayName,
  cameraPresetKey,
  EMPTY_USAGE_STORE,
  filmPresetKey,
  filmSearchFields,
  lensPresetKey,
  lensSearchFields,
  normalizeSearchText,
  presetUsageMarks,
  prepareSearchSoon,
  rankBySearch,
  searchScore,
  searchTokens,
} from './search';

describe('search text', () => {
  it.each([
    ['  Kodak  PORTRA ', 'kodak portra'],
    ['ƒ/1.4', '1.4'],
    ['f/2.8', '2.8'],
    ['f/stop', 'f/stop'],
    ['50 mm', '50'],
    ['50mm', '50'],
    ['24-70mm', '24-70'],
    ['50mmx', '50mmx'],
    ['50mmé', '50mmé'],
    ['50mm_art', '50mm_art'],
    ['50mm\u0301', '50mm\u0301'], // a combining mark is part of the word
    ['85mm2', '85mm2'],
    ['50mm-1.4', '50-1.4'],
    ['Kodak Portra 400 (35mm)', 'kodak portra 400 35'],
    ['a|b,c;d(e)f[g]h"i\'j', 'a b c d e f g h i j'],
    ['tab\there\u00a0nbsp\u3000wide', 'tab here nbsp wide'],
  ])('normalises %j to %j', (text, normalised) => {
    expect(normalizeSearchText(text)).toBe(normalised);
  });

  it.each([
    ['24-70 f/2.8', ['24', '70', '2.8']],
    ['a/b–c', ['a', 'b', 'c']],
    [' - / -- ', []],
  ])('tokens of %j', (text, tokens) => {
    expect(searchTokens(text)).toEqual(tokens);
  });
});

describe('searchScore', () => {
  const portra = { name: 'Kodak Portra 400 (35mm)', manufacturer: 'Kodak', film_name: 'Portra 400', iso: '400', format: '35mm' };
  it.each([
    ['portra 400', filmSearchFields(portra), 13],
    ['', filmSearchFields(portra), 1],
    ['- / -', filmSearchFields(portra), 1],
    ['portra', ['portra400'], 3 + 10],
    ['portra', ['x', 'portra400'], 3],
    ['portra', ['x', 'portra'], 4],
    ['ortr', ['x', 'portra'], 2],
    ['a b', ['x', 'a|b'], 8],
    ['4 1', ['x', '4.1'], 3 + 2],
    ['mm', ['x', '50', 'mm'], 1], // only the haystack keeps the separate "mm"
    ['portra velvia', filmSearchFields(portra), 0],
    ['kodak portra 400 35', filmSearchFields(portra), 16 + 20],
    ['kodak', [null, '', 'Kodak'], 4 + 20],
  ] as const)('%j scores %s', (query, fields, score) => {
    expect(searchScore(query, fields)).toBe(score);
  });

  it('finds lenses by aperture and focal length written the usual ways', () => {
    const lens = { name: 'Normal', lens_name: 'Normal', focal_min: '50', aperture_max: '2.8' };
    const other = { name: 'Tele', lens_name: 'Tele', focal_min: '135', aperture_max: '4' };
    expect(rankBySearch([other, lens], 'f/2.8', lensSearchFields)).toEqual([lens]);
    expect(rankBySearch([other, lens], '50 mm', lensSearchFields)).toEqual([lens]);
    expect(rankBySearch([other, lens], 'ƒ/4', lensSearchFields)).toEqual([other]);
  });

  it('ranks best first and keeps order among equals; an empty query changes nothing', () => {
    const a = { name: 'Portra 800', manufacturer: 'Kodak' };
    const b = { name: 'Kodak Portra 400' };
    const c = { name: 'Portra', manufacturer: 'Kodak' };
    const d = { name: 'Ektar' };
    const items = [a, b, c, d];
    expect(rankBySearch(items, 'portra', filmSearchFields)).toEqual([c, a, b]);
    expect(rankBySearch([d, b, a, c, b], 'kodak portra', filmSearchFields)).toEqual([b, b, a, c]);
    expect(rankBySearch(items, '   ', filmSearchFields)).toBe(items);
    expect(rankBySearch(items, '--', filmSearchFields)).toEqual(items);
  });
});

describe('preset keys', () => {
  it.each([
    [{ manufacturer: ' Canon ', model: 'AE-1  Program', serial: 'X1' }, 'canon|ae-1 program|x1'],
    [{ make: 'Nikon', model: 'F3', serial: '' }, 'nikon|f3|'],
    [{ manufacturer: '', make: 'Leica', model: 'M6' }, 'leica|m6|'],
    [{ manufacturer: '  ', make: 'Leica', model: 'M6' }, '|m6|'],
    [{ manufacturer: '', model: '', serial: '123' }, ''],
    [{}, ''],
  ])('camera %j', (record, key) => {
    expect(cameraPresetKey(record)).toBe(key);
  });

  it.each([
    [{ manufacturer: 'Kodak', film_name: 'Portra 400', iso: '400', format: '35mm' }, 'kodak|portra 400|400|35mm'],
    [{ make: 'Ilford', filmName: 'HP5', iso: 400 }, 'ilford|hp5|400|'],
    [{ manufacturer: 'Fuji', type: 'Velvia' }, 'fuji|velvia||'],
    [{ manufacturer: '', film_name: '', iso: '400', format: '35mm' }, ''],
  ])('film %j', (record, key) => {
    expect(filmPresetKey(record)).toBe(key);
  });

  it.each([
    [{ lens_name: 'Normal Lens', focal_min: '50', focal_max: '50', aperture_max: '2' }, 'normal lens|50||2'],
    [{ lens_name: 'Zoom', focal_min: '24', focal_max: '70', aperture_max: '2.8' }, 'zoom|24|70|2.8'],
    [{ lens_name: '', name: 'Preset', focal_min: '35' }, 'preset|35||'],
    [{ lens_name: '  ', name: 'Preset', focal_min: '35' }, '|35||'],
    [{ presetName: 'P', focalMin: '28', focalMax: '28', apertureMax: '3.5' }, 'p|28||3.5'],
    [{ manufacturer: 'Zeiss', model: 'Planar', focalLength: '80', focalLengthMax: '80', aperture: '2.8' }, 'zeiss planar|80||2.8'],
    [{ make: 'Zeiss' }, 'zeiss|||'],
    [{ focal_min: '' }, ''],
  ])('lens %j', (record, key) => {
    expect(lensPresetKey(record)).toBe(key);
  });

  it.each([
    [{ manufacturer: 'Canon', model: 'Canon AE-1' }, 'Canon AE-1'],
    [{ make: 'Nikon', model: 'F3' }, 'Nikon F3'],
    [{ manufacturer: ' ', model: 'M6' }, 'M6'],
    [{ manufacturer: 'Pentax', model: '' }, 'Pentax'],
  ])('camera display name %j', (record, name) => {
    expect(cameraDisplayName(record)).toBe(name);
  });
});

describe('buildPresetSections', () => {
  const p = (name: string, manufacturer = 'M') => ({ name, manufacturer, film_name: name, iso: '', format: '' });
  const key = (x: { name: string; manufacturer: string }) => filmPresetKey(x);
  const k = (name: string) => `m|${name}||`;
  const entry = (count: number, last_used: string) => ({ count, last_used });
  const store = (s: Partial<UsageStore>): UsageStore => ({ ...EMPTY_USAGE_STORE, ...s });
  const summary = (sections: ReturnType<typeof buildPresetSections<{ name: string }>>) =>
    sections.map((s) => [s.id, s.label, s.tone, s.items.map((i) => i.name)]);

  it('gives one headerless section without usage', () => {
    const items = [p('a'), p('b')];
    expect(summary(buildPresetSections(items, key, EMPTY_USAGE_STORE, 'film'))).toEqual([['all', null, 'all', ['a', 'b']]]);
  });

  it('puts pins in stored order, then the frequent ones, then the rest', () => {
    const items = [p('a'), p('b'), p('c'), p('d'), p('e')];
    const usage = store({
      pinned: { film: [k('d'), k('gone'), k('b')] },
      usage: {
        film: {
          [k('b')]: entry(9, '2026-01-01'),
          [k('c')]: entry(3, '2026-01-01'),
          [k('a')]: entry(1, '2026-02-01'),
          [k('e')]: entry(3, '2026-03-01'),
        },
      },
    });
    expect(summary(buildPresetSections(items, key, usage, 'film'))).toEqual([
      ['pinned', 'Pinned', 'pinned', ['d', 'b']],
      ['frequent', 'Frequently used', 'frequent', ['e', 'c']],
      ['all', 'All films', 'all', ['a']],
    ]);
  });

  it('shows the five most used, later use first among equal counts', () => {
    const names = ['a', 'b', 'c', 'd', 'e', 'f'];
    const items = names.map((n) => p(n));
    const counts = [2, 7, 5, 5, 9, 3];
    const film = Object.fromEntries(names.map((n, i) => [k(n), entry(counts[i], `2026-01-0${i + 1}`)]));
    const sections = buildPresetSections(items, key, store({ usage: { film } }), 'film');
    expect(summary(sections)).toEqual([
      ['frequent', 'Frequently used', 'frequent', ['e', 'b', 'd', 'c', 'f']],
      ['all', 'All films', 'all', ['a']],
    ]);
    expect(summary(buildPresetSections(items, key, store({ usage: { film } }), 'film', { frequentLimit: 1, minCount: 6 }))).toEqual([
      ['frequent', 'Frequently used', 'frequent', ['e']],
      ['all', 'All films', 'all', ['a', 'b', 'c', 'd', 'f']],
    ]);
  });

  it('keys a saved preset, a new record, by its new fields', () => {
    const before = p('x');
    const usage = store({ pinned: { film: [k('y')] } });
    expect(summary(buildPresetSections([before], key, usage, 'film'))).toEqual([['all', null, 'all', ['x']]]);
    const saved = { ...before, film_name: 'y' };
    expect(summary(buildPresetSections([saved], key, usage, 'film'))).toEqual([['pinned', 'Pinned', 'pinned', ['x']]]);
  });

  it('claims a key once; a second preset with the same key stays in the all section', () => {
    const first = p('x');
    const twin = { ...p('x'), name: 'x twin' };
    const usage = store({ pinned: { film: [k('x')] }, usage: { film: { [k('x')]: entry(5, 'z') } } });
    expect(summary(buildPresetSections([first, twin], key, usage, 'film'))).toEqual([
      ['pinned', 'Pinned', 'pinned', ['x']],
      ['all', 'All films', 'all', ['x twin']],
    ]);
  });

  it('lists presets without a key in the all section, never pinned', () => {
    const blank = { name: 'blank', manufacturer: '', model: '' };
    const usage = store({ pinned: { camera: ['', '||'] } });
    expect(summary(buildPresetSections([blank], cameraPresetKey, usage, 'camera'))).toEqual([['all', null, 'all', ['blank']]]);
  });

  it('adds the recent-camera section for lenses only', () => {
    const lens = (n: string) => ({ name: n, lens_name: n, focal_min: '50' });
    const lk = (n: string) => `${n}|50||`;
    const items = ['a', 'b', 'c', 'd'].map(lens);
    const usage = store({
      pinned: { lens: [lk('b')] },
      camera_lens: { 'cam|x|': { [lk('a')]: entry(1, '2026-01-01'), [lk('b')]: entry(1, '2026-03-01'), [lk('c')]: entry(4, '2026-01-01') } },
    });
    const opts = { cameraKey: 'cam|x|', cameraName: ' Cam X ' };
    expect(summary(buildPresetSections(items, lensPresetKey, usage, 'lens', opts))).toEqual([
      ['recent-camera', 'Recently used with Cam X', 'recent', ['b', 'c', 'a']],
      ['all', 'All lenses', 'all', ['d']],
    ]);
    expect(buildPresetSections(items, lensPresetKey, usage, 'lens', { cameraKey: 'cam|x|', recentLimit: 1 })[0].label).toBe(
      'Recently used with this camera',
    );
    expect(summary(buildPresetSections(items, lensPresetKey, usage, 'film', opts))[0][0]).toBe('all');
  });

  it('tolerates a store with parts missing', () => {
    const usage = { version: 1 } as unknown as UsageStore;
    expect(summary(buildPresetSections([p('a')], key, usage, 'lens', { cameraKey: 'c' }))).toEqual([['all', null, 'all', ['a']]]);
    expect(presetUsageMarks(usage, 'lens', 'k', 'c')).toEqual({ pinned: false, count: 0, frequent: false, recent: false });
  });
});

describe('presetUsageMarks', () => {
  const usage: UsageStore = {
    version: 1,
    pinned: { film: ['p'] },
    usage: { film: { p: { count: 1, last_used: '' }, f: { count: 2, last_used: '' } }, lens: { l: { count: 3, last_used: '' } } },
    camera_lens: { cam: { l: { count: 1, last_used: '' } } },
  };
  it.each([
    ['film', 'p', undefined, { pinned: true, count: 1, frequent: false, recent: false }],
    ['film', 'f', undefined, { pinned: false, count: 2, frequent: true, recent: false }],
    ['lens', 'l', 'cam', { pinned: false, count: 3, frequent: true, recent: true }],
    ['lens', 'l', 'other', { pinned: false, count: 3, frequent: true, recent: false }],
    ['camera', 'l', 'cam', { pinned: false, count: 0, frequent: false, recent: false }],
  ] as const)('%s %s with camera %s', (kind, key, cameraKey, marks) => {
    expect(presetUsageMarks(usage, kind, key, cameraKey)).toEqual(marks);
  });
});

// The score as the search defines it: each query token against each of the
// record's tokens in turn, the whole text for a match across fields, and
// the first field against the whole query.
function referenceScore(query: string, fields: readonly unknown[]): number {
  const texts = fields.filter((f) => f !== undefined && f !== null && f !== '').map(String);
  const tokens = searchTokens(texts.join(' '));
  const haystack = texts.map(normalizeSearchText).join(' | ');
  const first = texts.length > 0 ? normalizeSearchText(texts[0]) : null;
  const queryTokens = searchTokens(query);
  const whole = normalizeSearchText(query);
  if (queryTokens.length === 0) return 1;
  let score = 0;
  for (const q of queryTokens) {
    let best = 0;
    for (const t of tokens) {
      if (t === q) best = 4;
      else if (t.startsWith(q)) best = Math.max(best, 3);
      else if (t.includes(q)) best = Math.max(best, 2);
    }
    if (best === 0 && haystack.includes(q)) best = 1;
    if (best === 0) return 0;
    score += best;
  }
  if (first !== null) score += first === whole ? 20 : first.startsWith(whole) ? 10 : first.includes(whole) ? 5 : 0;
  return score;
}

describe('scores against the reading token by token', () => {
  const records: unknown[][] = [
    ['Kodak Portra 400 (35mm)', 'Kodak', 'Portra 400', '400', '35mm'],
    ['Ilford HP5 Plus', 'Ilford', 'HP5 Plus', '400', 'medium_format'],
    ['Tri-X 400', 'Kodak', 'Tri-X 400', '400'],
    ['24-70mm f/2.8', '24', '70', '2.8'],
    ['a/b–c', 'pp ppp', 'p-pp'],
    ['portraportra', 'ortr', 'x'],
    ['5', 'mm.x', null, ''],
    ['Fomapan 100 Classic', 'Foma', 'Fomapan 100'],
    ['ÉCU 50mmé', 'Éclair'],
  ];
  const queries = ['p', 'po', 'portra', 'portra 4', 'portra 400', 'ortr', 'tri-x', 'x', 'pp', 'p p', 'a/b', 'c', '5.x', 'mm', '50', 'f/2.8', '2.8', '400 kodak', 'é', 'écu 50', 'plus hp', 'zzz', ' - '];
  it.each(records.map((fields) => [fields]))('every query scores %j as the token walk does', (fields) => {
    for (const q of queries) expect([q, searchScore(q, fields)]).toEqual([q, referenceScore(q, fields)]);
  });
});

describe('a search typed key by key', () => {
  const films = Array.from({ length: 60 }, (_, i) => ({
    name: `${['Kodak', 'Fujifilm', 'Ilford'][i % 3]} ${['Portra', 'Pro', 'HP5 Plus', 'Tri-X', 'Portrait'][i % 5]} ${[50, 400, 800][i % 3]}${i % 4 === 0 ? 'mm' : ''} #${i}`,
    manufacturer: ['Kodak', 'Fujifilm', 'Ilford'][i % 3],
    film_name: `${['Portra', 'Pro', 'HP5 Plus', 'Tri-X', 'Portrait'][i % 5]} f/${i % 7}`,
    iso: String([50, 400, 800][i % 3]),
  }));
  // Each text in turn into the same list, as a field's keys arrive: every
  // list must be the one a search of a fresh copy of the list gives.
  it.each([
    [['p', 'po', 'por', 'port', 'portr', 'portra', 'portra ', 'portra 4', 'portra 40', 'portra 400']],
    [['f', 'f/', 'f/2', 'f/', 'f']],
    [['5', '50', '50m', '50mm', '50m', '50']],
    [['portra', 'portr', 'port', 'portra', 'portrait']],
    [['hp5', 'hp5 ', 'hp5 plus', 'plus', 'plus hp5', 'tri-x', 'tri', 'tri-']],
    [['kodak', '', 'kodak', 'k', 'ko']],
  ])('%j', (texts) => {
    const fresh = texts.map((text) => [text, rankBySearch([...films], text, filmSearchFields)]);
    expect(texts.map((text) => [text, rankBySearch(films, text, filmSearchFields)])).toEqual(fresh);
  });

  it('reads the whole list again when it is a new list', () => {
    const a = films.slice(0, 30);
    expect(rankBySearch(a, 'portra', filmSearchFields).length).toBeGreaterThan(0);
    const b = [...a, { name: 'Portra 160 New', film_name: 'Portra 160', iso: '160' }];
    expect(rankBySearch(b, 'portra 1', filmSearchFields)).toContain(b[30]);
  });
});

describe('searching ahead of the first key press', () => {
  it('normalises the texts a few records a task; the search then reads no record again and ranks alike', () => {
    vi.useFakeTimers();
    try {
      const films = Array.from({ length: 7 }, (_, i) => ({ name: `Kodak Portra ${i}00`, film_name: 'Portra', iso: `${i}00` }));
      const read: object[] = [];
      const fields = (p: object) => {
        read.push(p);
        return filmSearchFields(p);
      };
      prepareSearchSoon(films, fields, 3);
      expect(read).toHaveLength(0);
      vi.advanceTimersByTime(0);
      expect(read).toEqual(films.slice(0, 3));
      vi.runAllTimers();
      expect(read).toEqual(films);
      const ranked = rankBySearch(films, 'portra 300', fields);
      expect(read).toHaveLength(films.length);
      expect(ranked).toEqual(rankBySearch(films, 'portra 300', filmSearchFields));
      expect(ranked[0]).toBe(films[3]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops when asked', () => {
    vi.useFakeTimers();
    try {
      const read: object[] = [];
      const films = Array.from({ length: 10 }, (_, i) => ({ name: `F${i}` }));
      const stop = prepareSearchSoon(films, (p) => (read.push(p), filmSearchFields(p)), 4);
      vi.advanceTimersByTime(0);
      stop();
      vi.runAllTimers();
      expect(read).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('byName', () => {
  it('orders as the locale-aware comparison does', () => {
    const names = ['b', 'B', 'a', 'Ä', 'á', 'z 10', 'z 9', '', 'Ilford HP5', 'ilford hp5', 'Øst', 'o'];
    const records = names.map((name) => ({ name }));
    expect([...records].sort(byName).map((r) => r.name)).toEqual([...names].sort((x, y) => x.localeCompare(y)));
    expect(byName({ name: null }, { name: 'a' })).toBe(''.localeCompare('a'));
  });
});
