import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DateSettings } from '../../types/wizard';
import {
  captureDateTimeFor,
  clickFrame,
  displayDateText,
  effectiveFrameDate,
  effectiveFrameDates,
  exifDateTimeFromDate,
  hasOwnFrameDate,
  NO_SELECTION,
  perFrameSummary,
  rollDateGroups,
  rollDates,
  todayDateText,
  type FrameSelection,
} from './capture-dates';

// Node reads TZ afresh whenever it is assigned, so each test picks its zone.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const originalTz = env.TZ;
function inZone(tz: string) {
  env.TZ = tz;
}

const photos = Array.from({ length: 10 }, (_, i) => `/roll/frame-${i + 1}.jpg`);
const settings = (s: Partial<DateSettings>): DateSettings => ({ dateValue: 'today', customDateValue: '', ...s });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  if (originalTz === undefined) delete env.TZ;
  else env.TZ = originalTz;
});

describe('exifDateTimeFromDate', () => {
  it.each([
    ['UTC', '2024-05-03', 0, '2024:05:03 00:00:00'],
    ['UTC', '2024-05-03', 12, '2024:05:03 00:00:12'],
    ['America/New_York', '2024-05-03', 61, '2024:05:03 00:01:01'],
    ['America/New_York', '2024-12-31', 86399, '2024:12:31 23:59:59'],
    // Local midnight on the spring-forward day still exists; offsets cross 02:00.
    ['America/New_York', '2024-03-10', 7200, '2024:03:10 03:00:00'],
    ['Europe/Berlin', '2024-10-27', 3 * 3600, '2024:10:27 02:00:00'],
    ['UTC', '0999-01-02', 0, '999:01:02 00:00:00'],
    // A year below 100 is that year, not 19xx.
    ['UTC', '0024-05-03', 0, '24:05:03 00:00:00'],
  ])('in %s: %s + %ss is %s', (tz, date, k, text) => {
    inZone(tz);
    expect(exifDateTimeFromDate(date, k)).toBe(text);
  });

  it('refuses a date that cannot be read', () => {
    inZone('UTC');
    expect(() => exifDateTimeFromDate('not-a-date', 0)).toThrow();
  });
});

describe('todayDateText', () => {
  it('is the local date, which near midnight differs from the UTC date', () => {
    inZone('America/New_York');
    vi.setSystemTime(new Date('2024-05-03T02:30:00Z'));
    expect(todayDateText()).toBe('2024-05-02');
    inZone('UTC');
    expect(todayDateText()).toBe('2024-05-03');
  });
});

describe('effectiveFrameDate', () => {
  const dated = { [photos[3]]: '2024-05-03', [photos[7]]: '2024-05-04' };
  it.each([
    [0, '2024-05-03'],
    [2, '2024-05-03'],
    [3, '2024-05-03'],
    [6, '2024-05-03'],
    [7, '2024-05-04'],
    [9, '2024-05-04'],
  ])('frame index %i follows %s', (i, date) => {
    expect(effectiveFrameDate(photos, i, dated, '2030-01-01')).toBe(date);
  });

  it('uses the fallback on an undated roll, and nothing without one', () => {
    expect(effectiveFrameDate(photos, 4, {}, '2030-01-01')).toBe('2030-01-01');
    expect(effectiveFrameDate(photos, 4, undefined, '')).toBe('');
    expect(effectiveFrameDate(photos, 4, { [photos[4]]: '' }, '2030-01-01')).toBe('2030-01-01');
    expect(hasOwnFrameDate(photos[4], { [photos[4]]: '' })).toBe(false);
  });
});

describe('effectiveFrameDates', () => {
  // The one-pass list must give every frame what the per-frame rule gives it.
  it.each([
    ['two dated frames', { [photos[3]]: '2024-05-03', [photos[7]]: '2024-05-04' }, '2030-01-01'],
    ['the first and the last dated', { [photos[0]]: '2024-05-01', [photos[9]]: '2024-05-09' }, ''],
    ['one dated frame, one emptied', { [photos[5]]: '2024-05-05', [photos[2]]: '' }, '2030-01-01'],
    ['an undated roll', {}, '2030-01-01'],
    ['an undated roll without fallback', {}, ''],
    ['no map', undefined, '2030-01-01'],
  ])('%s', (_, frameDates, fallback) => {
    const want = photos.map((__, i) => effectiveFrameDate(photos, i, frameDates, fallback));
    expect(effectiveFrameDates(photos, frameDates, fallback)).toEqual(want);
  });

  it('dates the ends of a long roll', () => {
    const roll = Array.from({ length: 20_000 }, (_, i) => `/roll/${i}.jpg`);
    const dates = effectiveFrameDates(roll, { [roll[19_999]]: '2024-05-09' }, '2030-01-01');
    expect(dates[0]).toBe('2024-05-09');
    expect(rollDateGroups(roll, { [roll[10_000]]: '2024-05-09' }, 'x')).toEqual([{ date: '2024-05-09', count: 20_000 }]);
    const lines: string[] = [];
    const s = settings({ dateValue: 'per_frame', frameDates: { [roll[10_000]]: '2024-05-03' }, customDateValue: '2030-01-01' });
    inZone('UTC');
    for (const k of [0, 19_999]) captureDateTimeFor(s, roll, {}, k, (l) => lines.push(l));
    expect(lines).toEqual([
      'BATCH [0] Per-frame date 2024-05-03 + 0s → EXIF: 2024:05:03 00:00:00',
      'BATCH [19999] Per-frame date 2024-05-03 + 19999s → EXIF: 2024:05:03 05:33:19',
    ]);
  });
});

describe('captureDateTimeFor', () => {
  it('per frame: frames follow the earlier dated frame, seconds are the batch index', () => {
    inZone('America/New_York');
    const s = settings({ dateValue: 'per_frame', frameDates: { [photos[3]]: '2024-05-03', [photos[7]]: '2024-05-04' } });
    const texts = photos.map((_, k) => captureDateTimeFor(s, photos, {}, k));
    expect(texts).toEqual([
      ...[0, 1, 2, 3, 4, 5, 6].map((k) => `2024:05:03 00:00:0${k}`),
      '2024:05:04 00:00:07',
      '2024:05:04 00:00:08',
      '2024:05:04 00:00:09',
    ]);
  });

  it('per frame without dated frames: the custom date, else the local date', () => {
    inZone('UTC');
    vi.setSystemTime(new Date('2026-01-15T10:00:00Z'));
    expect(captureDateTimeFor(settings({ dateValue: 'per_frame', customDateValue: '2024-05-03' }), photos, {}, 2)).toBe(
      '2024:05:03 00:00:02',
    );
    expect(captureDateTimeFor(settings({ dateValue: 'per_frame' }), photos, {}, 1)).toBe('2026:01:15 00:00:01');
  });

  it('custom date: local midnight plus the index, with the batch log lines', () => {
    inZone('America/New_York');
    const lines: string[] = [];
    const text = captureDateTimeFor(settings({ dateValue: 'custom_date', customDateValue: '2024-05-03' }), photos, {}, 2, (l) => lines.push(l));
    expect(text).toBe('2024:05:03 00:00:02');
    expect(lines).toEqual([
      'BATCH [2] CUSTOM DATE MODE - customDateValue: 2024-05-03',
      'BATCH [2] Parsed date: year=2024, month=5, day=3',
      'BATCH [2] Base date: 2024-05-03T04:00:00.000Z',
      'BATCH [2] Date with offset (+2s): 2024-05-03T04:00:02.000Z',
      'BATCH [2] Final EXIF date string: 2024:05:03 00:00:02',
    ]);
  });

  it('clock rule for "today", a cleared custom date and a missing scan date', () => {
    inZone('America/New_York');
    vi.setSystemTime(new Date('2024-11-03T05:59:58Z')); // 01:59:58 EDT, an hour before the clocks go back
    const scan = { [photos[0]]: '2024-05-03' };
    const cases: [Partial<DateSettings>, number, string][] = [
      [{ dateValue: 'today' }, 0, '2024:11:03 01:59:58'],
      [{ dateValue: 'today' }, 3, '2024:11:03 01:00:01'],
      [{ dateValue: 'custom_date', customDateValue: '' }, 1, '2024:11:03 01:59:59'],
      [{ dateValue: 'file_creation' }, 4, '2024:11:03 01:00:02'],
    ];
    for (const [s, k, text] of cases) expect(captureDateTimeFor(settings(s), photos, scan, k)).toBe(text);
  });

  it('date of scan: the scan date at local midnight plus the index', () => {
    inZone('America/New_York');
    const scan = { [photos[0]]: '2024-05-03', [photos[1]]: '2024-05-03' };
    const lines: string[] = [];
    expect(captureDateTimeFor(settings({ dateValue: 'file_creation' }), photos, scan, 1, (l) => lines.push(l))).toBe(
      '2024:05:03 00:00:01',
    );
    expect(lines).toEqual([
      'BATCH [1] Scan date for frame-2.jpg: 2024-05-03',
      'BATCH [1] Scan 2024-05-03 + 1s → EXIF: 2024:05:03 00:00:01',
    ]);
    const multi: string[] = [];
    vi.setSystemTime(new Date(2024, 5, 1, 12, 0, 0));
    captureDateTimeFor(settings({ dateValue: 'file_creation' }), photos, {}, 2, (l) => multi.push(l), 'multiple');
    expect(multi).toEqual([
      '[2] Scan date lookup for frame-3.jpg: NOT FOUND',
      '[2] Using TODAY fallback',
      '[2] Fallback EXIF: 2024:06:01 12:00:02',
    ]);
  });

  it('a date that cannot be worked out gives null and logs the error', () => {
    inZone('UTC');
    const errors: string[] = [];
    const s = settings({ dateValue: 'custom_date', customDateValue: '2024-xx-03' });
    expect(captureDateTimeFor(s, photos, {}, 0, () => {}, 'batch', (l) => errors.push(l))).toBeNull();
    expect(captureDateTimeFor(s, photos, {}, 1, () => {}, 'multiple', (l) => errors.push(l))).toBeNull();
    expect(errors).toHaveLength(2);
    expect(errors[0]).toMatch(/^BATCH \[0\] Date error: Invalid/);
    expect(errors[1]).toMatch(/^\[1\] Date calculation failed: Invalid/);
  });

  it('"today" in the multiple-lens dialect logs the instant, then the fallback', () => {
    inZone('UTC');
    vi.setSystemTime(new Date('2024-05-03T08:00:00.250Z'));
    const lines: string[] = [];
    captureDateTimeFor(settings({ dateValue: 'today' }), photos, {}, 1, (l) => lines.push(l), 'multiple');
    expect(lines).toEqual(['[1] Using TODAY: 2024-05-03T08:00:00.250Z', '[1] Using TODAY fallback', '[1] Fallback EXIF: 2024:05:03 08:00:01']);
  });
});

describe('roll summary', () => {
  it('counts dated frames and distinct dates', () => {
    const frameDates = { [photos[3]]: '2024-05-03', [photos[7]]: '2024-05-04' };
    expect(perFrameSummary(photos, settings({ dateValue: 'per_frame', frameDates }))).toBe(
      '2 of 10 frames dated · 2 dates on this roll. Undated frames follow the previous dated frame.',
    );
    expect(perFrameSummary(photos, settings({ dateValue: 'per_frame', frameDates: { [photos[0]]: '2024-05-03' } }))).toBe(
      '1 of 10 frames dated · 1 date on this roll. Undated frames follow the previous dated frame.',
    );
    expect(perFrameSummary(photos, settings({ dateValue: 'per_frame', frameDates: {} }))).toBe(
      'No frames dated yet. Frames without a date use today.',
    );
    expect(rollDateGroups(photos, { [photos[7]]: '2024-05-04', [photos[3]]: '2024-05-03' }, 'x')).toEqual([
      { date: '2024-05-03', count: 7 },
      { date: '2024-05-04', count: 3 },
    ]);
  });

  // Worked out from the map's own entries, the roll must read as the per-frame rule reads it.
  const twice = [...photos.slice(0, 5), photos[2], ...photos.slice(5)];
  it.each([
    ['two dated frames', photos, { [photos[3]]: '2024-05-03', [photos[7]]: '2024-05-04' }, '2030-01-01'],
    ['every frame dated, out of order', photos, Object.fromEntries([...photos].reverse().map((p, i) => [p, `2024-05-${10 + (i % 3)}`])), ''],
    ['the first and the last dated', photos, { [photos[0]]: '2024-05-01', [photos[9]]: '2024-05-09' }, ''],
    ['an emptied date and a file not on the roll', photos, { [photos[5]]: '2024-05-05', [photos[2]]: '', '/elsewhere/x.jpg': '2020-01-01' }, '2030-01-01'],
    ['only a file not on the roll', photos, { '/elsewhere/x.jpg': '2020-01-01' }, '2030-01-01'],
    ['an undated roll', photos, {}, '2030-01-01'],
    ['an undated roll without fallback', photos, {}, ''],
    ['no map', photos, undefined, '2030-01-01'],
    ['a file listed twice, dated', twice, { [photos[2]]: '2024-05-02', [photos[8]]: '2024-05-08' }, '2030-01-01'],
    ['an empty roll', [], { [photos[1]]: '2024-05-02' }, '2030-01-01'],
  ])('the roll of %s reads as each frame does', (_, roll, frameDates, fallback) => {
    const dates = roll.map((__, i) => effectiveFrameDate(roll, i, frameDates, fallback));
    const counts = new Map<string, number>();
    for (const d of dates) if (d) counts.set(d, (counts.get(d) ?? 0) + 1);
    const groups = [...counts].sort(([a], [b]) => (a < b ? -1 : 1)).map(([date, count]) => ({ date, count }));
    const dated = roll.filter((p) => hasOwnFrameDate(p, frameDates)).length;
    expect(rollDates(roll, frameDates, fallback)).toEqual({ dates, dated, groups });
  });

  it('works a roll out once for the same photos, map and fallback, and again for a new map or fallback', () => {
    const frameDates = { [photos[2]]: '2024-05-03', [photos[5]]: '' };
    const first = rollDates(photos, frameDates, '2024-01-01');
    expect(first.dated).toBe(1);
    expect(first.dates).toEqual(effectiveFrameDates(photos, frameDates, '2024-01-01'));
    expect(first.groups).toEqual([{ date: '2024-05-03', count: 10 }]);
    expect(rollDates(photos, frameDates, '2024-01-01')).toBe(first);
    // A new map (an assignment makes one) and a new fallback are new rolls.
    const assigned = { ...frameDates, [photos[8]]: '2024-05-09' };
    expect(rollDates(photos, assigned, '2024-01-01')).toMatchObject({ dated: 2, groups: [{ date: '2024-05-03', count: 8 }, { date: '2024-05-09', count: 2 }] });
    expect(rollDates(photos, undefined, '2024-01-01')).toMatchObject({ dated: 0, groups: [{ date: '2024-01-01', count: 10 }] });
    expect(rollDates(photos, undefined, '2024-02-02').groups).toEqual([{ date: '2024-02-02', count: 10 }]);
  });

  it('shows dates in the locale, leaving unreadable ones as they are', () => {
    inZone('UTC');
    expect(displayDateText('2024-05-03')).toBe(new Date(2024, 4, 3).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' }));
    expect(displayDateText('2024-00-03')).toBe('2024-00-03');
    expect(displayDateText('0024-05-03')).not.toContain('1924');
    expect(displayDateText('garbage')).toBe('garbage');
  });

  it('shows the same calendar date whatever zone the page is in, also after the zone changes', () => {
    inZone('UTC');
    const shown = displayDateText('2024-05-03');
    for (const tz of ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/New_York', 'Asia/Kolkata']) {
      inZone(tz);
      expect(displayDateText('2024-05-03')).toBe(shown);
      // A date not shown before is made in the zone now in force.
      expect(displayDateText('2024-01-01')).toBe(new Date(2024, 0, 1).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' }));
    }
  });
});

describe('frame selection', () => {
  const sel = (s: FrameSelection) => [...s.selected].sort((a, b) => a - b);
  it('plain, toggle and shift clicks', () => {
    let s = clickFrame(NO_SELECTION, 2);
    expect(sel(s)).toEqual([2]);
    s = clickFrame(s, 6, { shift: true });
    expect(sel(s)).toEqual([2, 3, 4, 5, 6]);
    s = clickFrame(s, 4, { shift: true });
    expect(sel(s)).toEqual([2, 3, 4, 5, 6]);
    expect(s.anchor).toBe(2);
    s = clickFrame(s, 9, { toggle: true });
    expect(sel(s)).toEqual([2, 3, 4, 5, 6, 9]);
    s = clickFrame(s, 3, { toggle: true });
    expect(sel(s)).toEqual([2, 4, 5, 6, 9]);
    expect(s.anchor).toBe(3);
    s = clickFrame(s, 0, { shift: true });
    expect(sel(s)).toEqual([0, 1, 2, 3, 4, 5, 6, 9]);
    s = clickFrame(s, 5);
    expect(sel(s)).toEqual([5]);
    s = clickFrame(s, 5);
    expect(sel(s)).toEqual([]);
    expect(sel(clickFrame(NO_SELECTION, 4, { shift: true }))).toEqual([4]);
  });
});
