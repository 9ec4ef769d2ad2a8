// Photo previews as the screens show them. The page never decodes a photo:
// the back end renders JPEG previews into its cache, and the page shows those
// files (or, for a photo the web view can show itself, the photo) through the
// asset protocol.
import { convertFileSrc, listenEvent } from './bridge';
import { clearPreviewCache, generatePreviews, getPreview, getPreviewCacheInfo } from './commands';
import { errorMessage } from './errors';
import { imageLoads } from './image-probe';
import type { PreviewCacheInfo, PreviewReadyEvent } from '../types/backend';

/** Longer side, in pixels, of the thumbnails the screens ask for. */
export const THUMBNAIL_PX = 800;
/** Longer side of the enlarged view's preview. */
export const LARGE_PREVIEW_PX = 1600;

/** The raw formats whose embedded preview the back end extracts. */
export const RAW_PREVIEW_EXTENSIONS: ReadonlySet<string> = new Set([
  'dng', 'arw', 'cr2', 'cr3', 'nef', 'nrw', 'orf', 'rw2', 'raf', 'pef', 'srw', 'srf', 'sr2',
  'crw', 'mrw', '3fr', 'fff', 'iiq', 'mef', 'mos', 'erf', 'kdc', 'dcr', 'x3f', 'rwl',
]);

export function isRawPath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return false;
  return RAW_PREVIEW_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

export interface PreviewEntry {
  /** What an image element may load, or null for the "no preview" placeholder. */
  url: string | null;
  /** True when `url` is the photo's own file rather than a preview. */
  fallback: boolean;
  error: string | null;
}

export type PreviewProgressCallback = (path: string, entry: PreviewEntry, done: number, total: number) => void;

/** What a photo shows, given its preview (if any) and the failure text (if any). */
export function previewEntryFor(path: string, previewPath: string | null | undefined, error?: string | null): PreviewEntry {
  if (previewPath) return { url: convertFileSrc(previewPath), fallback: false, error: null };
  // A raw file is never handed to an image element: the web view can't
  // show it, and the placeholder says so.
  if (isRawPath(path)) return { url: null, fallback: false, error: error ?? null };
  return { url: convertFileSrc(path), fallback: true, error: error ?? null };
}

/**
 * A fresh identifier per batch request: the back end echoes it in each
 * "preview-ready" event, which keeps concurrent loads apart.
 */
export function previewSessionId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now.toString(36)}-${random.toString(36).slice(2, 8)}`;
}

/** What a photo shows when its own file, standing in for a preview, is no image the web view can show. */
export const UNSHOWABLE_PHOTO = 'The photo could not be shown';

/** The back end's text for a photo with nothing at its path. */
export const missingPhotoError = (path: string) => `File does not exist: ${path}`;

/**
 * The entry as the page can show it: a photo's own file that does not load
 * as an image gets the "no preview" placeholder, keeping the back end's
 * failure text when there was one. A photo the back end found missing gets
 * it without a try: a roll on a drive that is not there would otherwise
 * ask the web view to load every one of its files.
 */
async function shownEntry(path: string, entry: PreviewEntry): Promise<PreviewEntry> {
  if (!entry.fallback || !entry.url) return entry;
  if (entry.error !== missingPhotoError(path) && (await imageLoads(entry.url))) return entry;
  return { url: null, fallback: false, error: entry.error ?? UNSHOWABLE_PHOTO };
}

/**
 * Asks the back end for previews of `paths` and collects what its events
 * announce. Resolves to a map of photo path to entry; `onProgress` hears of
 * each photo, in the order announced, as its entry becomes known.
 */
export async function loadPreviews(
  paths: string[],
  targetPx: number,
  onProgress?: PreviewProgressCallback,
): Promise<Map<string, PreviewEntry>> {
  const entries = new Map<string, PreviewEntry>();
  if (paths.length === 0) return entries;
  const session = previewSessionId();
  const announced = new Set<string>();
  let done = 0;
  // A photo's own file is tried as an image before it is reported; the
  // reports stay in the order of the announcements.
  let reported: Promise<void> = Promise.resolve();
  const report = (path: string, entry: PreviewEntry, count: number, total: number) => {
    const shown = shownEntry(path, entry);
    reported = reported.then(async () => {
      const e = await shown;
      entries.set(path, e);
      onProgress?.(path, e, count, total);
    });
  };
  // In place before the command goes out, so no event of this batch is missed.
  const unlisten = await listenEvent<PreviewReadyEvent>('preview-ready', (payload) => {
    if (!payload || payload.session !== session) return;
    announced.add(payload.path);
    done = payload.done;
    report(payload.path, previewEntryFor(payload.path, payload.preview_path, payload.error), payload.done, payload.total);
  });
  try {
    await generatePreviews(paths, targetPx, session);
  } catch (error) {
    const text = errorMessage(error);
    for (const path of paths) {
      if (announced.has(path)) continue;
      announced.add(path);
      done += 1;
      report(path, previewEntryFor(path, null, text), done, paths.length);
    }
  } finally {
    unlisten();
  }
  await reported;
  return entries;
}

/** The asset URL of one photo's preview at `targetPx`, or null on any failure. */
export async function fetchLargePreview(path: string, targetPx: number): Promise<string | null> {
  try {
    const previewPath = await getPreview(path, targetPx);
    return previewPath ? convertFileSrc(previewPath) : null;
  } catch {
    return null;
  }
}

export function previewCacheInfo(): Promise<PreviewCacheInfo> {
  return getPreviewCacheInfo();
}

export function clearPreviews(): Promise<PreviewCacheInfo> {
  return clearPreviewCache();
}

/** A byte count as text: "512 B", "1.5 KB", "10 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 10 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}
