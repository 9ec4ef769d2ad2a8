import { describe, expect, it } from 'vitest';
import { dateLayout, datePlaceholder, formatTypedDate, parseTypedDate } from './date-text';

const US = dateLayout('en-US');
const DE = dateLayout('de-DE');
const CA = dateLayout('en-CA');

describe('dateLayout', () => {
  it.each([
    ['en-US', ['month', 'day', 'year'], 'mm/dd/yyyy'],
    ['en-GB', ['day', 'month', 'year'], 'dd/mm/yyyy'],
    ['de-DE', ['day', 'month', 'year'], 'dd.mm.yyyy'],
    ['en-CA', ['year', 'month', 'day'], 'yyyy-mm-dd'],
  ])('%s writes %j, shown empty as %s', (locale, order, placeholder) => {
    const layout = dateLayout(locale);
    expect(layout.order).toEqual(order);
    expect(datePlaceholder(layout)).toBe(placeholder);
  });
});

describe('parseTypedDate', () => {
  it.each([
    // text, layout, date
    ['02012025', US, '2025-02-01'],
    ['02/01/2025', US, '2025-02-01'],
    ['2/1/2025', US, '2025-02-01'],
    [' 02 01 2025 ', US, '2025-02-01'],
    ['2025-02-01', US, '2025-02-01'],
    ['2025-2-1', US, '2025-02-01'],
    ['20250201', US, '2025-02-01'],
    ['02/29/2024', US, '2024-02-29'],
    ['01022025', DE, '2025-02-01'],
    ['1.2.2025', DE, '2025-02-01'],
    ['2025-02-01', DE, '2025-02-01'],
    ['20250201', CA, '2025-02-01'],
    ['2025-02-01', CA, '2025-02-01'],
  ])('%j in %j is %s', (text, layout, date) => {
    expect(parseTypedDate(text, layout)).toBe(date);
  });

  it.each([
    ['', 'nothing typed'],
    ['0201', 'half a date'],
    ['0201202', 'seven figures'],
    ['020120251', 'nine figures'],
    ['2/1/25', 'a year in two figures'],
    ['02/30/2025', 'a day the month does not have'],
    ['02/29/2025', 'the 29th of February outside a leap year'],
    ['13/01/2025', 'a thirteenth month'],
    ['00/10/2025', 'month 0'],
    ['Feb 1 2025', 'a month by its name'],
    ['2025-02', 'no day'],
  ])('%j is no date (%s)', (text) => {
    expect(parseTypedDate(text, US)).toBeNull();
  });
});

describe('formatTypedDate', () => {
  it('writes a date as the locale does, and leaves any other text as it is', () => {
    expect(formatTypedDate('2025-02-01', US)).toBe('02/01/2025');
    expect(formatTypedDate('2025-02-01', DE)).toBe('01.02.2025');
    expect(formatTypedDate('2025-02-01', CA)).toBe('2025-02-01');
    expect(formatTypedDate('', US)).toBe('');
    for (const iso of ['2024-12-31', '0999-01-09']) expect(parseTypedDate(formatTypedDate(iso, US), US)).toBe(iso);
  });
});
