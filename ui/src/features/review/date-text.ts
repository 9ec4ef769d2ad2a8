// A date typed as a person types one: its digits in the order the system's
// locale writes a date ("02012025", "02/01/2025" or "2/1/2025" for 1 February
// 2025 where the month comes first), or as "2025-02-01". The web view's own
// date field takes a part's digits only when Right moves to the next part in
// between, so typing a date in one go left the old one.

export type DatePart = 'year' | 'month' | 'day';

/** How the locale writes a date in figures: its parts in order, with the text between them. */
export interface DateLayout {
  order: DatePart[];
  pieces: ({ part: DatePart } | { text: string })[];
}

const ISO_LAYOUT: DateLayout = {
  order: ['year', 'month', 'day'],
  pieces: [{ part: 'year' }, { text: '-' }, { part: 'month' }, { text: '-' }, { part: 'day' }],
};

/** The layout of the locale (the system's when none is given); year, month, day with "-" when it has no such form. */
export function dateLayout(locale?: string): DateLayout {
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' }).formatToParts(
      new Date(Date.UTC(2025, 1, 1)),
    );
  } catch {
    return ISO_LAYOUT;
  }
  const pieces: DateLayout['pieces'] = [];
  const order: DatePart[] = [];
  for (const p of parts) {
    if (p.type === 'year' || p.type === 'month' || p.type === 'day') {
      order.push(p.type);
      pieces.push({ part: p.type });
    } else if (order.length > 0 && order.length < 3) {
      // Only the text between the parts: the rest is no part of a typed date.
      pieces.push({ text: p.value });
    }
  }
  while (pieces.length > 0 && 'text' in pieces[pieces.length - 1]) pieces.pop();
  return new Set(order).size === 3 && order.length === 3 ? { order, pieces } : ISO_LAYOUT;
}

let systemLayout: DateLayout | null = null;
/** The system locale's layout, worked out once. */
export function systemDateLayout(): DateLayout {
  systemLayout ??= dateLayout();
  return systemLayout;
}

const WIDTH: Record<DatePart, number> = { year: 4, month: 2, day: 2 };

/** The number of days of a month (1 to 12) of a year. */
function daysIn(year: number, month: number): number {
  const last = new Date(0);
  last.setUTCFullYear(year, month, 0);
  return last.getUTCDate();
}

/** "YYYY-MM-DD" of a whole date, or null when there is no such day. */
function isoOf(y: string, m: string, d: string): string | null {
  if (y.length !== 4 || m.length < 1 || m.length > 2 || d.length < 1 || d.length > 2) return null;
  const year = Number(y);
  const month = Number(m);
  const day = Number(d);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  return `${y}-${m.padStart(2, '0')}-${d.padStart(2, '0')}`;
}

/** Figures split by the layout's order into year, month and day. */
function byOrder(order: readonly DatePart[], groups: readonly string[]): string | null {
  const got: Record<DatePart, string> = { year: '', month: '', day: '' };
  order.forEach((part, i) => (got[part] = groups[i]));
  return isoOf(got.year, got.month, got.day);
}

/** Eight figures cut into the parts' widths, in the given order. */
function cut(order: readonly DatePart[], digits: string): string[] {
  const out: string[] = [];
  let at = 0;
  for (const part of order) {
    out.push(digits.slice(at, at + WIDTH[part]));
    at += WIDTH[part];
  }
  return out;
}

/**
 * The date a typed text stands for, as "YYYY-MM-DD", or null when it is not
 * a whole date that exists: "2025-02-01"; three groups of figures in the
 * layout's order, the year in four ("02/01/2025", "2/1/2025"); eight figures
 * in the layout's order ("02012025"), or else as year, month and day
 * ("20250201").
 */
export function parseTypedDate(text: string, layout: DateLayout = systemDateLayout()): string | null {
  const t = text.trim();
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (iso) return isoOf(iso[1], iso[2], iso[3]);
  // A month by its name, or any other word, is no date typed in figures.
  const between = layout.pieces.flatMap((p) => ('text' in p && p.text.trim() ? [p.text.trim()] : []));
  if (/\p{L}/u.test(between.reduce((rest, piece) => rest.split(piece).join(' '), t))) return null;
  const groups = t.split(/\D+/).filter(Boolean);
  if (groups.length === 3) return byOrder(layout.order, groups);
  if (groups.length === 1 && groups[0].length === 8) {
    return byOrder(layout.order, cut(layout.order, groups[0])) ?? byOrder(ISO_LAYOUT.order, cut(ISO_LAYOUT.order, groups[0]));
  }
  return null;
}

/** A "YYYY-MM-DD" date as the layout writes it ("02/01/2025"); the text itself when it is no such date. */
export function formatTypedDate(iso: string, layout: DateLayout = systemDateLayout()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return iso;
  const value: Record<DatePart, string> = { year: m[1], month: m[2], day: m[3] };
  return layout.pieces.map((p) => ('part' in p ? value[p.part] : p.text)).join('');
}

/** What the field shows while empty: the layout with letters for figures ("mm/dd/yyyy"). */
export function datePlaceholder(layout: DateLayout = systemDateLayout()): string {
  const letters: Record<DatePart, string> = { year: 'yyyy', month: 'mm', day: 'dd' };
  return layout.pieces.map((p) => ('part' in p ? letters[p.part] : p.text)).join('');
}
