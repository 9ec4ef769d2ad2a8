// Preset search, preset keys and the usage sections that every preset list
// shares. Keys must be computed exactly as the usage store's writers compute
// them, or pins and counts stop lining up with the presets.
import type { PresetKind, UsageEntry, UsageStore } from '../../types/backend';

// ---- Search ----

/** The texts a search looks at, first field first. */
export type SearchFields<T> = (item: T) => readonly unknown[];

type Rec = Record<string, unknown>;

export const cameraSearchFields: SearchFields<object> = (p) => {
  const r = p as Rec;
  return [r.name, r.manufacturer, r.model, r.serial, r.film_format];
};

export const filmSearchFields: SearchFields<object> = (p) => {
  const r = p as Rec;
  return [r.name, r.manufacturer, r.film_name, r.iso, r.format, r.film_stock_type];
};

export const lensSearchFields: SearchFields<object> = (p) => {
  const r = p as Rec;
  return [
    r.name || r.lens_name,
    r.lens_name,
    r.manufacturer,
    r.model,
    r.focal_min,
    r.focal_max,
    r.aperture_max,
    r.aperture_min,
    r.lens_serial,
  ];
};

// "mm" after a digit that ends a word: nothing of a word may follow, in any
// script ("50mmé" keeps its "mm"; an ASCII \b would take é for a word's end).
const MM_AFTER_DIGIT = /(\d)\s*mm(?![\p{L}\p{M}\p{N}\p{Pc}])/gu;

export function normalizeSearchText(text: string): string {
  return text
    .toLowerCase()
    .replace(/ƒ/g, 'f')
    .replace(/f\/(?=\d)/g, '')
    .replace(MM_AFTER_DIGIT, '$1')
    .replace(/[|,;()[\]"']+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export function searchTokens(text: string): string[] {
  return normalizeSearchText(text)
    .split(/[\s/\-\u2013]+/)
    .filter((t) => t.length > 0);
}

function keptTexts(fields: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const f of fields) {
    if (f === undefined || f === null || f === '') continue;
    out.push(String(f));
  }
  return out;
}

/**
 * A record's searched texts, normalised once: its first field, each field
 * normalised on its own, and all of them normalised together, whose words
 * (split as `searchTokens` splits) are the record's tokens.
 */
interface Prepared {
  first: string | null;
  haystack: string;
  joined: string;
}

function prepare(fields: readonly unknown[]): Prepared {
  const texts = keptTexts(fields);
  return {
    first: texts.length > 0 ? normalizeSearchText(texts[0]) : null,
    haystack: texts.map(normalizeSearchText).join(' | '),
    joined: normalizeSearchText(texts.join(' ')),
  };
}

// The characters `searchTokens` splits at, once a text is normalised (every
// other white space is a space by then).
const isTokenEdge = (c: number) => c === 0x20 || c === 0x2f || c === 0x2d || c === 0x2013;

/**
 * How well a query token `q` (which holds no splitting character) meets one
 * of the record's tokens: 4 when it is one, 3 when one starts with it, 2
 * when one holds it, 0 when none does. Each place `q` occurs in the joined
 * text lies within one token; where it starts and ends there tells which.
 * This reads the joined text with the web view's own search for a
 * substring instead of walking the record's tokens one by one, which a list
 * of thousands did on every key press.
 */
function tokenMatch(joined: string, q: string): number {
  let best = 0;
  for (let at = joined.indexOf(q); at >= 0; at = joined.indexOf(q, at + 1)) {
    const starts = at === 0 || isTokenEdge(joined.charCodeAt(at - 1));
    if (!starts) {
      if (best < 2) best = 2;
      continue;
    }
    const end = at + q.length;
    if (end === joined.length || isTokenEdge(joined.charCodeAt(end))) return 4;
    best = 3;
  }
  return best;
}

/** The query as a search compares it: its tokens, and its whole text normalised. */
interface Query {
  tokens: string[];
  whole: string;
}

function queryOf(text: string): Query {
  return { tokens: searchTokens(text), whole: normalizeSearchText(text) };
}

function scorePrepared({ tokens: queryTokens, whole }: Query, p: Prepared): number {
  if (queryTokens.length === 0) return 1;
  let score = 0;
  for (const q of queryTokens) {
    let best = tokenMatch(p.joined, q);
    if (best === 0 && p.haystack.includes(q)) best = 1;
    if (best === 0) return 0;
    score += best;
  }
  if (p.first !== null) {
    if (p.first === whole) score += 20;
    else if (p.first.startsWith(whole)) score += 10;
    else if (p.first.includes(whole)) score += 5;
  }
  return score;
}

/** 0 for no match, 1 for an empty query; higher is a better match. */
export function searchScore(query: string, fields: readonly unknown[]): number {
  return scorePrepared(queryOf(query), prepare(fields));
}

export function matchesSearch(query: string, fields: readonly unknown[]): boolean {
  return searchScore(query, fields) > 0;
}

// Lists search the same records key after key: their normalised texts are
// kept per record (and per field list) until the record is dropped.
const preparedCache = new WeakMap<SearchFields<never>, WeakMap<object, Prepared>>();

function preparedOf<T>(item: T, fields: SearchFields<T>): Prepared {
  if (typeof item !== 'object' || item === null) return prepare(fields(item));
  let byItem = preparedCache.get(fields as SearchFields<never>);
  if (!byItem) preparedCache.set(fields as SearchFields<never>, (byItem = new WeakMap()));
  let p = byItem.get(item);
  if (!p) byItem.set(item, (p = prepare(fields(item))));
  return p;
}

// The last search's matches, by their place in the list it searched. A
// record matches when each query token is in its texts; a token that holds
// one of the last query's tokens is only in texts that hold that one too.
// So when every token of the last query lies within a token of the new one
// (the next key of a word, the next word), the new matches are among the
// last ones and only those are read again. Lists are replaced, not changed,
// when a record changes: the same list is the same records.
let lastMatches: { items: readonly unknown[]; length: number; fields: SearchFields<never>; tokens: string[]; at: Int32Array } | null = null;

function narrowedFrom<T>(items: readonly T[], fields: SearchFields<T>, tokens: readonly string[]): Int32Array | null {
  const last = lastMatches;
  if (!last || last.items !== items || last.length !== items.length || last.fields !== (fields as SearchFields<never>)) return null;
  return last.tokens.every((old) => tokens.some((t) => t.includes(old))) ? last.at : null;
}

/** The matches, best first; equal scores keep their incoming order. An empty query returns the items as they are. */
export function rankBySearch<T>(items: readonly T[], query: string, fields: SearchFields<T>): T[] {
  if (!query.trim()) return items as T[];
  // The query is normalised once, not once per record. Scores are small
  // whole numbers: the matches go into one bucket per score, in their
  // incoming order, and come out best bucket first, with no comparison sort.
  const q = queryOf(query);
  const from = narrowedFrom(items, fields, q.tokens);
  const n = from ? from.length : items.length;
  const at = new Int32Array(n);
  const scores = new Int32Array(n);
  let matched = 0;
  let best = 0;
  for (let k = 0; k < n; k += 1) {
    const i = from ? from[k] : k;
    const score = scorePrepared(q, preparedOf(items[i], fields));
    if (score === 0) continue;
    at[matched] = i;
    scores[matched] = score;
    matched += 1;
    if (score > best) best = score;
  }
  lastMatches = { items, length: items.length, fields: fields as SearchFields<never>, tokens: q.tokens, at: at.slice(0, matched) };
  const buckets: T[][] = Array.from({ length: best + 1 }, () => []);
  for (let k = 0; k < matched; k += 1) buckets[scores[k]].push(items[at[k]]);
  const out: T[] = [];
  for (let score = best; score > 0; score -= 1) for (const item of buckets[score]) out.push(item);
  return out;
}

let lastQuery: { text: string; query: Query } | null = null;

/**
 * One record's score, with its normalised texts kept as `rankBySearch` keeps
 * them, for lists that rank by score together with an order of their own.
 */
export function searchScoreFor<T>(item: T, query: string, fields: SearchFields<T>): number {
  if (lastQuery?.text !== query) lastQuery = { text: query, query: queryOf(query) };
  return scorePrepared(lastQuery.query, preparedOf(item, fields));
}

/**
 * Normalises the searched texts of `items` ahead of the first search, a few
 * hundred records a task, so that the first key press finds them ready and
 * the list's first frames are not held up. Returns a function that stops it.
 */
export function prepareSearchSoon<T>(items: readonly T[], fields: SearchFields<T>, perTask = 250): () => void {
  let next = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const step = () => {
    const end = Math.min(items.length, next + perTask);
    for (; next < end; next += 1) preparedOf(items[next], fields);
    timer = next < items.length ? setTimeout(step, 0) : null;
  };
  timer = setTimeout(step, 0);
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

// The same order as String.prototype.localeCompare without arguments, with
// the collator made once instead of once per comparison.
const nameCollator = new Intl.Collator();

/** Name order, as the steps list their presets. */
export function byName<T extends { name?: unknown }>(a: T, b: T): number {
  return nameCollator.compare(String(a.name ?? ''), String(b.name ?? ''));
}

// ---- Keys ----

function keyPart(value: unknown): string {
  if (value === undefined || value === null) return '';
  return String(value).trim().toLowerCase().replace(/\s+/g, ' ');
}

/** The first of the fields whose value is neither missing nor the empty text. */
function firstPresent(record: object, fields: readonly string[]): unknown {
  const r = record as Rec;
  for (const f of fields) {
    const v = r[f];
    if (v !== undefined && v !== null && v !== '') return v;
  }
  return undefined;
}

export function cameraPresetKey(record: object | null | undefined): string {
  if (!record) return '';
  const m = keyPart(firstPresent(record, ['manufacturer', 'make']));
  const o = keyPart((record as Rec).model);
  if (!m && !o) return '';
  return [m, o, keyPart((record as Rec).serial)].join('|');
}

export function filmPresetKey(record: object | null | undefined): string {
  if (!record) return '';
  const m = keyPart(firstPresent(record, ['manufacturer', 'make']));
  const n = keyPart(firstPresent(record, ['film_name', 'filmName', 'type']));
  if (!m && !n) return '';
  const r = record as Rec;
  return [m, n, keyPart(r.iso), keyPart(r.format)].join('|');
}

export function lensPresetKey(record: object | null | undefined): string {
  if (!record) return '';
  let rawName = firstPresent(record, ['lens_name', 'preset_name', 'presetName', 'name']);
  if (rawName === undefined) {
    const make = firstPresent(record, ['manufacturer', 'make']) ?? '';
    const model = (record as Rec).model ?? '';
    rawName = `${String(make)} ${String(model)}`.trim();
  }
  const name = keyPart(rawName);
  const a = keyPart(firstPresent(record, ['focal_min', 'focalMin', 'focal_length', 'focalLength']));
  const b = keyPart(firstPresent(record, ['focal_max', 'focalMax', 'focalLengthMax']));
  const c = keyPart(firstPresent(record, ['aperture_max', 'apertureMax', 'aperture']));
  if (!name && !a) return '';
  return [name, a, b === a ? '' : b, c].join('|');
}

export function cameraDisplayName(record: object | null | undefined): string {
  if (!record) return '';
  const make = String(firstPresent(record, ['manufacturer', 'make']) ?? '').trim();
  const model = String((record as Rec).model ?? '').trim();
  if (make && model && model.toLowerCase().startsWith(make.toLowerCase())) return model;
  return `${make} ${model}`.trim();
}

// A record's key is a function of its fields, and records are replaced, not
// changed, when a preset is saved: each record's key is worked out once per
// key function and kept until the record is dropped.
const keyCache = new WeakMap<(item: never) => string, WeakMap<object, string>>();

/** `keyOf(item)`, kept per record. */
export function cachedKey<T>(item: T, keyOf: (item: T) => string): string {
  if (typeof item !== 'object' || item === null) return keyOf(item);
  let byItem = keyCache.get(keyOf as (item: never) => string);
  if (!byItem) keyCache.set(keyOf as (item: never) => string, (byItem = new WeakMap()));
  let key = byItem.get(item);
  if (key === undefined) byItem.set(item, (key = keyOf(item)));
  return key;
}

// ---- Usage sections ----

export const MIN_USAGE_COUNT = 2;
export const FREQUENT_USAGE_LIMIT = 5;
export const RECENT_USAGE_LIMIT = 6;

export const EMPTY_USAGE_STORE: UsageStore = Object.freeze({
  version: 1,
  pinned: {},
  usage: {},
  camera_lens: {},
}) as UsageStore;

export type PresetSectionId = 'recent-camera' | 'pinned' | 'frequent' | 'all';
export type PresetSectionTone = 'recent' | 'pinned' | 'frequent' | 'all';

export interface PresetSection<T> {
  id: PresetSectionId;
  label: string | null;
  tone: PresetSectionTone;
  items: T[];
}

export interface PresetSectionOptions {
  frequentLimit?: number;
  recentLimit?: number;
  minCount?: number;
  cameraKey?: string | null;
  cameraName?: string | null;
}

export interface PresetUsageMarks {
  pinned: boolean;
  frequent: boolean;
  recent: boolean;
  count: number;
}

const PLURAL: Record<PresetKind, string> = { film: 'films', camera: 'cameras', lens: 'lenses' };

function entriesOf(map: Record<string, UsageEntry> | undefined | null): [string, UsageEntry][] {
  return map && typeof map === 'object' ? Object.entries(map) : [];
}

function countOf(e: UsageEntry): number {
  return typeof e?.count === 'number' ? e.count : 0;
}

function lastUsedOf(e: UsageEntry): string {
  return typeof e?.last_used === 'string' ? e.last_used : '';
}

function ownEntry<T>(map: Record<string, T> | undefined | null, key: string): T | undefined {
  return map && typeof map === 'object' && Object.hasOwn(map, key) ? map[key] : undefined;
}

// The usage store is replaced, not changed, when a count changes: the order
// of its frequent keys is worked out once per store, not on every key press
// of a search.
const frequentCache = new WeakMap<object, Map<number, string[]>>();

/** The keys used at least `minCount` times, the most used first, the latest used first among equals. */
function frequentOrder(map: Record<string, UsageEntry> | undefined | null, minCount: number): string[] {
  const sorted = () =>
    entriesOf(map)
      .filter(([, e]) => countOf(e) >= minCount)
      .sort(([, a], [, b]) => countOf(b) - countOf(a) || lastUsedOf(b).localeCompare(lastUsedOf(a)))
      .map(([key]) => key);
  if (!map || typeof map !== 'object') return sorted();
  let byCount = frequentCache.get(map);
  if (!byCount) frequentCache.set(map, (byCount = new Map()));
  let keys = byCount.get(minCount);
  if (!keys) byCount.set(minCount, (keys = sorted()));
  return keys;
}

export function buildPresetSections<T>(
  items: readonly T[],
  keyOf: (item: T) => string,
  usage: UsageStore,
  kind: PresetKind,
  options: PresetSectionOptions = {},
): PresetSection<T>[] {
  const {
    frequentLimit = FREQUENT_USAGE_LIMIT,
    recentLimit = RECENT_USAGE_LIMIT,
    minCount = MIN_USAGE_COUNT,
    cameraKey,
    cameraName,
  } = options;

  const recentKeys =
    kind === 'lens' && cameraKey
      ? entriesOf(ownEntry(usage.camera_lens, cameraKey))
          .sort(([, a], [, b]) => lastUsedOf(b).localeCompare(lastUsedOf(a)) || countOf(b) - countOf(a))
          .map(([key]) => key)
      : [];
  const pinnedKeys = Array.isArray(usage.pinned?.[kind]) ? (usage.pinned[kind] as string[]) : [];
  const frequentKeys = frequentOrder(usage.usage?.[kind], minCount);

  // The first item of each key that a section may claim. A list of
  // thousands is sectioned on every key press: only the keys of the store
  // are looked for, and each item's key is worked out once per record.
  const wanted = new Set<string>([...recentKeys, ...pinnedKeys, ...frequentKeys]);
  wanted.delete('');
  const holders = new Map<string, number>();
  if (wanted.size > 0) {
    for (let index = 0; index < items.length && holders.size < wanted.size; index += 1) {
      const key = cachedKey(items[index], keyOf);
      if (wanted.has(key) && !holders.has(key)) holders.set(key, index);
    }
  }
  const claimed = new Set<string>();
  const claimedAt = new Set<number>();
  const claim = (key: string): T | undefined => {
    if (!key || claimed.has(key)) return undefined;
    const at = holders.get(key);
    if (at === undefined) return undefined;
    claimed.add(key);
    claimedAt.add(at);
    return items[at];
  };
  const claimUpTo = (keys: string[], limit: number): T[] => {
    const out: T[] = [];
    for (const key of keys) {
      if (out.length >= limit) break;
      const item = claim(key);
      if (item !== undefined) out.push(item);
    }
    return out;
  };

  const sections: PresetSection<T>[] = [];

  if (kind === 'lens' && cameraKey) {
    const recent = claimUpTo(recentKeys, recentLimit);
    if (recent.length > 0) {
      const name = (cameraName ?? '').trim();
      sections.push({
        id: 'recent-camera',
        label: name ? `Recently used with ${name}` : 'Recently used with this camera',
        tone: 'recent',
        items: recent,
      });
    }
  }

  const pinned = claimUpTo(pinnedKeys, Infinity);
  if (pinned.length > 0) sections.push({ id: 'pinned', label: 'Pinned', tone: 'pinned', items: pinned });

  const frequent = claimUpTo(frequentKeys, frequentLimit);
  if (frequent.length > 0) {
    sections.push({ id: 'frequent', label: 'Frequently used', tone: 'frequent', items: frequent });
  }

  const rest = claimedAt.size > 0 ? items.filter((_, index) => !claimedAt.has(index)) : [...items];
  if (rest.length > 0) {
    sections.push({
      id: 'all',
      label: sections.length > 0 ? `All ${PLURAL[kind]}` : null,
      tone: 'all',
      items: rest,
    });
  }
  return sections;
}

export function presetUsageMarks(
  usage: UsageStore,
  kind: PresetKind,
  key: string,
  cameraKey?: string | null,
): PresetUsageMarks {
  const pinnedList = usage.pinned?.[kind];
  const entry = ownEntry(usage.usage?.[kind], key);
  const count = entry ? countOf(entry) : 0;
  return {
    pinned: Array.isArray(pinnedList) && pinnedList.includes(key),
    count,
    frequent: count >= MIN_USAGE_COUNT,
    recent: kind === 'lens' && !!cameraKey && ownEntry(ownEntry(usage.camera_lens, cameraKey), key) !== undefined,
  };
}
