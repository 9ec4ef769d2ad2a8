import { describe, expect, it } from 'vitest';
import { formatDownloadSize, formatReleaseDate, productLabel, relativeTime } from './format';

describe('productLabel', () => {
  it.each([
    ['lightroom', 'Lightroom plugin'],
    ['desktop', 'Desktop app'],
    ['mobile', 'Kelvra'],
    [null, 'Kelvra'],
  ])('%s → %s', (product, label) => {
    expect(productLabel(product)).toBe(label);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    [null, 'never'],
    ['', 'never'],
    ['2026-03-10T11:59:40Z', 'just now'],
    // The thresholds hold for the exact age; the number shown is rounded.
    ['2026-03-10T11:59:20Z', 'just now'], // 40 s
    ['2026-03-10T11:59:00.001Z', 'just now'], // a hair under a minute
    ['2026-03-10T11:59:00Z', '1 min ago'],
    ['2026-03-10T11:58:30Z', '2 min ago'], // 90 s
    ['2026-03-10T11:01:00Z', '59 min ago'],
    ['2026-03-10T11:00:25Z', '60 min ago'], // 59 min 35 s
    ['2026-03-10T11:00:00Z', '1 h ago'],
    ['2026-03-10 09:00:00', '3 h ago'],
    ['2026-03-10T09:00:00+00:00', '3 h ago'],
    ['2026-03-09T13:00:00Z', '23 h ago'],
    ['2026-03-09T12:24:00Z', '24 h ago'], // 23 h 36 min
    ['2026-03-10T12:00:30Z', 'just now'], // a clock a little ahead
    ['not a time', 'not a time'],
  ])('%s → %s', (stamp, text) => {
    expect(relativeTime(stamp, now)).toBe(text);
  });

  it('reads a stamp without "T" as UTC', () => {
    const stamp = '2026-03-10 11:00:00';
    expect(relativeTime(stamp, Date.parse('2026-03-10T12:00:00Z'))).toBe('1 h ago');
  });

  it('falls back to a locale date after a day', () => {
    const text = relativeTime('2026-03-01T12:00:00Z', now);
    expect(text).toBe(new Date('2026-03-01T12:00:00Z').toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' }));
    expect(text).toMatch(/2026/);
  });
});

describe('formatReleaseDate', () => {
  it('gives empty text for no stamp and the stamp itself when it is unreadable', () => {
    expect(formatReleaseDate(null)).toBe('');
    expect(formatReleaseDate('soon')).toBe('soon');
    expect(formatReleaseDate('2026-01-02T00:00:00Z')).toMatch(/2026/);
  });
});

describe('formatDownloadSize', () => {
  it.each([
    [157_286_400, '150 MB'],
    [5_242_880, '5.0 MB'],
    [104_857_600, '100 MB'],
    [104_333_312, '99.5 MB'],
    [0, ''],
    [-5, ''],
    [null, ''],
  ])('%s → %s', (bytes, text) => {
    expect(formatDownloadSize(bytes)).toBe(text);
  });
});
