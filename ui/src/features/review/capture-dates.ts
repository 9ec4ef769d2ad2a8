// Capture dates of a batch. All arithmetic runs in the machine's local time
// zone; the back end only gets the finished "YYYY:MM:DD HH:MM:SS" text.
// Frames are one second apart in batch order so that they sort in frame
// order in the catalogue.
import type { DateSettings } from '../../types/wizard';

export type PhotoDates = Record<string, string>;

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** The current local calendar date as "YYYY-MM-DD". */
export function todayDateText(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** The current UTC calendar date as "YYYY-MM-DD". */
export function utcDateText(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

// A map without a single entry: the roll is its fallback, and no photo is
// looked up in it. Looking a photo's path up in an object makes the script
// engine turn the path into a property name the first time: on a roll of
// 100,000 frames with no date yet, a quarter of a second on "Per Frame".
function isEmpty(frameDates: PhotoDates | undefined): boolean {
  for (const key in frameDates) if (Object.hasOwn(frameDates, key)) return false;
  return true;
}

export function hasOwnFrameDate(path: string, frameDates: PhotoDates | undefined): boolean {
  return !!frameDates && typeof frameDates[path] === 'string' && frameDates[path] !== '';
}

/**
 * The date a frame follows: its own, else the nearest earlier dated frame's,
 * else (before the first dated frame) the first later one's, else the
 * fallback. Empty text when there is nothing at all.
 */
export function effectiveFrameDate(
  photos: readonly string[],
  index: number,
  frameDates: PhotoDates | undefined,
  fallback: string,
): string {
  if (frameDates) {
    for (let i = index; i >= 0; i -= 1) {
      if (hasOwnFrameDate(photos[i], frameDates)) return frameDates[photos[i]];
    }
    for (let i = index + 1; i < photos.length; i += 1) {
      if (hasOwnFrameDate(photos[i], frameDates)) return frameDates[photos[i]];
    }
  }
  return fallback;
}

/**
 * `effectiveFrameDate` of every frame, in one pass over the roll: the
 * screens and the run ask for all of them, and one scan per frame would
 * cost the square of the roll's length.
 */
export function effectiveFrameDates(
  photos: readonly string[],
  frameDates: PhotoDates | undefined,
  fallback: string,
): string[] {
  const out = new Array<string>(photos.length);
  if (isEmpty(frameDates)) return out.fill(fallback);
  let last: string | null = null;
  let firstDated = -1;
  for (let i = 0; i < photos.length; i += 1) {
    if (frameDates && hasOwnFrameDate(photos[i], frameDates)) {
      last = frameDates[photos[i]];
      if (firstDated < 0) firstDated = i;
    }
    out[i] = last ?? '';
  }
  // Before the first dated frame: the first dated frame's date, else the fallback.
  const lead = firstDated < 0 ? fallback : out[firstDated];
  for (let i = 0; i < (firstDated < 0 ? photos.length : firstDated); i += 1) out[i] = lead;
  return out;
}

/** What the screens show of a roll's dates: each frame's date, how many frames have their own, and the dates with their counts. */
export interface RollDates {
  dates: string[];
  dated: number;
  groups: { date: string; count: number }[];
}

// The date panel, the Assign Dates screen and the run all ask about the
// same roll and map, a click at a time: the roll's dates are worked out once
// for as long as the same photo list, map and fallback are asked about (on a
// roll of 100,000 frames each pass is a visit of every frame).
let memo: { photos: readonly string[]; frameDates: PhotoDates | undefined; fallback: string; value: RollDates } | null = null;

export function rollDates(photos: readonly string[], frameDates: PhotoDates | undefined, fallback: string): RollDates {
  if (!memo || memo.photos !== photos || memo.frameDates !== frameDates || memo.fallback !== fallback) {
    let dated = 0;
    if (!isEmpty(frameDates)) for (const p of photos) if (hasOwnFrameDate(p, frameDates)) dated += 1;
    const dates = effectiveFrameDates(photos, frameDates, fallback);
    memo = { photos, frameDates, fallback, value: { dates, dated, groups: dateGroupsOf(dates) } };
  }
  return memo.value;
}

/** "YYYY:MM:DD HH:MM:SS" of a local date-time. An invalid date is an error, never "NaN" text. */
export function exifDateTimeText(date: Date): string {
  if (Number.isNaN(date.getTime())) throw new Error('Invalid date');
  return (
    `${date.getFullYear()}:${pad2(date.getMonth() + 1)}:${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
  );
}

function dateParts(text: string): [number, number, number] {
  const [y, m, d] = text.split('-').map(Number);
  return [y, m, d];
}

// `new Date(y, …)` reads a year below 100 as 19xx: "0024" would become 1924.
function localDate(y: number, m: number, d: number): Date {
  const date = new Date(2000, m - 1, d, 0, 0, 0);
  date.setFullYear(y, m - 1, d);
  return date;
}

/** Local midnight of a "YYYY-MM-DD" date. */
export function localMidnight(text: string): Date {
  const [y, m, d] = dateParts(text);
  return localDate(y, m, d);
}

export function exifDateTimeFromDate(text: string, offsetSeconds: number): string {
  return exifDateTimeText(new Date(localMidnight(text).getTime() + offsetSeconds * 1000));
}

// One formatter for every date shown: making one per call (as
// toLocaleDateString does) costs far more than the formatting, and a screen
// shows dozens at a time. The calendar date is formatted as a UTC date, so
// the text follows the date alone, not the zone the page runs in.
let displayFormat: Intl.DateTimeFormat | null = null;

/** A "YYYY-MM-DD" date for display in the system's locale ("3 May 2024"). */
export function displayDateText(text: string): string {
  const [y, m, d] = dateParts(text);
  if (!y || !m || !d) return text;
  displayFormat ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
  // `Date.UTC` reads a year below 100 as 19xx, as `new Date(y, …)` does.
  const date = new Date(Date.UTC(2000, m - 1, d));
  date.setUTCFullYear(y, m - 1, d);
  return displayFormat.format(date);
}

/** The date frames without their own date fall back to. */
export function frameFallbackDate(settings: DateSettings): string {
  return settings.customDateValue || todayDateText();
}

/** Which of the apply run's two log dialects the lines use. */
export type DateLogStyle = 'batch' | 'multiple';

function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/**
 * The capture date-time text of the photo at `index`, or null when it
 * cannot be worked out. `log` receives the run's diagnostic lines.
 */
export function captureDateTimeFor(
  settings: DateSettings,
  photos: readonly string[],
  scanDates: PhotoDates,
  index: number,
  log: (line: string) => void = () => {},
  style: DateLogStyle = 'batch',
  onError: (line: string) => void = log,
): string | null {
  const k = index;
  const b = style === 'batch';
  const p = b ? `BATCH [${k}] ` : `[${k}] `;
  const clock = () => {
    const text = exifDateTimeText(new Date(Date.now() + k * 1000));
    if (b) {
      log(`${p}Fallback to TODAY`);
      log(`${p}Fallback → ${text}`);
    } else {
      log(`${p}Using TODAY fallback`);
      log(`${p}Fallback EXIF: ${text}`);
    }
    return text;
  };
  try {
    const mode = settings.dateValue;
    if (mode === 'per_frame') {
      const date = settings.frameDates
        ? rollDates(photos, settings.frameDates, frameFallbackDate(settings)).dates[k]
        : frameFallbackDate(settings);
      const text = exifDateTimeFromDate(date, k);
      log(`${p}Per-frame date ${date} + ${k}s → EXIF: ${text}`);
      return text;
    }
    if (mode === 'custom_date' && settings.customDateValue) {
      const value = settings.customDateValue;
      log(`${p}CUSTOM DATE MODE - customDateValue: ${value}`);
      const [y, m, d] = dateParts(value);
      log(`${p}Parsed date: year=${y}, month=${m}, day=${d}`);
      const base = localMidnight(value);
      log(`${p}Base date: ${base.toISOString()}`);
      const withOffset = new Date(base.getTime() + k * 1000);
      const text = exifDateTimeText(withOffset);
      if (b) {
        log(`${p}Date with offset (+${k}s): ${withOffset.toISOString()}`);
        log(`${p}Final EXIF date string: ${text}`);
      } else {
        log(`${p}Custom date + ${k}s → EXIF: ${text}`);
      }
      return text;
    }
    if (mode === 'file_creation') {
      const path = photos[k];
      const scan = scanDates[path];
      const name = fileNameOf(path);
      log(`${p}${b ? 'Scan date for' : 'Scan date lookup for'} ${name}: ${scan || 'NOT FOUND'}`);
      if (scan) {
        const text = exifDateTimeFromDate(scan, k);
        log(`${p}${b ? 'Scan' : 'Scan date'} ${scan} + ${k}s → EXIF: ${text}`);
        return text;
      }
      return clock();
    }
    if (mode === 'today') {
      if (b) {
        const text = exifDateTimeText(new Date(Date.now() + k * 1000));
        log(`${p}TODAY + ${k}s → ${text}`);
        return text;
      }
      log(`${p}Using TODAY: ${new Date().toISOString()}`);
    }
    return clock();
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    onError(b ? `${p}Date error: ${text}` : `${p}Date calculation failed: ${text}`);
    return null;
  }
}

/** Dates on the roll in ascending order, each with the number of frames that follow it. */
export function rollDateGroups(
  photos: readonly string[],
  frameDates: PhotoDates,
  fallback: string,
): { date: string; count: number }[] {
  return rollDates(photos, frameDates, fallback).groups;
}

/** The groups of `rollDateGroups` from the frames' effective dates. */
export function dateGroupsOf(dates: readonly string[]): { date: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const date of dates) {
    if (date) counts.set(date, (counts.get(date) ?? 0) + 1);
  }
  return [...counts.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([date, count]) => ({ date, count }));
}

/** The per-frame line of the date-mode panel. */
export function perFrameSummary(photos: readonly string[], settings: DateSettings): string {
  const { dated, groups } = rollDates(photos, settings.frameDates, frameFallbackDate(settings));
  if (dated === 0) return 'No frames dated yet. Frames without a date use today.';
  const distinct = groups.length;
  return `${dated} of ${photos.length} frames dated · ${distinct} ${distinct === 1 ? 'date' : 'dates'} on this roll. Undated frames follow the previous dated frame.`;
}

// ---- Frame selection of the Assign Dates screen ----

export interface FrameSelection {
  selected: ReadonlySet<number>;
  anchor: number | null;
}

export const NO_SELECTION: FrameSelection = { selected: new Set(), anchor: null };

export interface ClickKeys {
  shift?: boolean;
  toggle?: boolean;
}

/** The selection after a click on frame `index` (plain, Ctrl/Command or Shift). */
export function clickFrame(sel: FrameSelection, index: number, keys: ClickKeys = {}): FrameSelection {
  if (keys.shift && sel.anchor !== null) {
    const next = new Set(sel.selected);
    const lo = Math.min(sel.anchor, index);
    const hi = Math.max(sel.anchor, index);
    for (let i = lo; i <= hi; i += 1) next.add(i);
    return { selected: next, anchor: sel.anchor };
  }
  if (keys.toggle) {
    const next = new Set(sel.selected);
    if (next.has(index)) next.delete(index);
    else next.add(index);
    return { selected: next, anchor: index };
  }
  if (sel.selected.size === 1 && sel.selected.has(index)) return { selected: new Set(), anchor: index };
  return { selected: new Set([index]), anchor: index };
}
