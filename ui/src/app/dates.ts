import type { DateSettings } from '../types/wizard';

/** The date settings a page starts with: today as a UTC calendar date. */
export function initialDateSettings(now: Date = new Date()): DateSettings {
  return { dateValue: 'today', customDateValue: now.toISOString().slice(0, 10) };
}
