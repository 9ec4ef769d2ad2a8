// The frame selector's thumbnails: one preview load per list of photos, the
// thumbnails' sizes (which set each frame's ratio in the strips), the photos
// without a preview and the progress.
import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import { loadPreviews, THUMBNAIL_PX } from '../../../lib/previews';
import { filmstripLog as log } from './filmstrip-log';
import { DEFAULT_ASPECT } from './justify';
import { sizeProbe, type SizeProbe } from './size-probe';

export interface Size {
  w: number;
  h: number;
}

/**
 * What the screen draws from. The thumbnails and sizes themselves are kept
 * apart from it (see the hook): here a count of their changes stands for them.
 */
interface PreviewState {
  /** Counts each change of the thumbnails. */
  drawn: number;
  /** Counts each change of the frames' ratios. */
  aspectsChanged: number;
  failed: ReadonlySet<string>;
  progress: { done: number; total: number };
  loadStarted: boolean;
}

type PreviewAction =
  | { type: 'loadStarted'; total: number }
  | { type: 'arrived'; drawn: boolean; moved: boolean; missing: string[]; counts: { done: number; total: number } | null }
  | { type: 'measured' };

const INITIAL: PreviewState = { drawn: 0, aspectsChanged: 0, failed: new Set(), progress: { done: 0, total: 0 }, loadStarted: false };

function previewReducer(state: PreviewState, action: PreviewAction): PreviewState {
  switch (action.type) {
    case 'loadStarted':
      return {
        drawn: state.drawn + 1,
        aspectsChanged: state.aspectsChanged + 1,
        failed: new Set(),
        progress: { done: 0, total: action.total },
        loadStarted: true,
      };
    case 'arrived': {
      const { drawn, moved, missing, counts } = action;
      if (!drawn && !moved && missing.length === 0 && !counts) return state;
      return {
        ...state,
        drawn: drawn ? state.drawn + 1 : state.drawn,
        aspectsChanged: moved ? state.aspectsChanged + 1 : state.aspectsChanged,
        failed: missing.length ? new Set([...state.failed, ...missing]) : state.failed,
        progress: counts ?? state.progress,
      };
    }
    case 'measured':
      return { ...state, aspectsChanged: state.aspectsChanged + 1 };
  }
}

export function useFramePreviews(photos: string[]) {
  const [state, dispatch] = useReducer(previewReducer, INITIAL);
  // A roll's thumbnails and their sizes arrive by the thousand: they gather
  // in maps that are changed in place, and a count of changes draws the
  // screen again (a copy of a 10,000-entry map per frame cost more than the
  // rest of the frame). Each frame's ratio is kept by its number, and the
  // rows are laid out again only when a ratio changes.
  const thumbMap = useRef<Record<string, string>>({});
  const sizeMap = useRef<Record<string, Size>>({});
  const urlFrame = useRef(new Map<string, number>());
  const frameAspects = useRef(new Float64Array(0));
  const generation = useRef(0);
  // Thumbnails whose frames are not drawn are measured all the same, so the
  // rows below the view are laid out as they will be drawn. One probe per
  // preview load; closing the screen stops it.
  const probe = useRef<SizeProbe | null>(null);

  /** Frame `i`'s ratio from its thumbnail's size; true when it changed. */
  const setAspect = (i: number, size: Size): boolean => {
    const aspect = size.w / size.h;
    if (frameAspects.current[i] === aspect) return false;
    frameAspects.current[i] = aspect;
    return true;
  };

  // Previews: one load per list of photos; callbacks of a replaced load are void.
  const photosKey = useMemo(() => photos.join('\u0000'), [photos]);
  const frameOfPath = useMemo(() => new Map(photos.map((p, i) => [p, i])), [photos]);
  useEffect(() => {
    if (photos.length === 0) return;
    const gen = ++generation.current;
    thumbMap.current = {};
    sizeMap.current = {};
    urlFrame.current = new Map();
    frameAspects.current = new Float64Array(photos.length).fill(DEFAULT_ASPECT);
    dispatch({ type: 'loadStarted', total: photos.length });
    log(`Starting preview load for ${photos.length} paths.`);
    let ok = 0;
    // The events of a batch come in a burst: they are gathered and handed
    // to the screen once per animation frame (and at the end), so 72 frames
    // cost a few renders rather than 72.
    let urls: Record<string, string> = {};
    let missing: string[] = [];
    let counts: { done: number; total: number } | null = null;
    let frameRequest = 0;
    const flush = () => {
      frameRequest = 0;
      if (gen !== generation.current) return;
      const u = urls;
      const m = missing;
      const c = counts;
      urls = {};
      missing = [];
      counts = null;
      let drawn = false;
      let moved = false;
      for (const [path, url] of Object.entries(u)) {
        thumbMap.current[path] = url;
        drawn = true;
        probe.current?.add(url);
        const i = frameOfPath.get(path);
        if (i === undefined) continue;
        urlFrame.current.set(url, i);
        const size = sizeMap.current[url];
        if (size) moved = setAspect(i, size) || moved;
      }
      dispatch({ type: 'arrived', drawn, moved, missing: m, counts: c });
    };
    loadPreviews(photos, THUMBNAIL_PX, (path, entry, done, total) => {
      if (gen !== generation.current) return;
      if (entry.url) {
        ok += 1;
        urls[path] = entry.url;
      } else {
        missing.push(path);
      }
      if (entry.error) log(`Preview issue for ${path}: ${entry.error}`);
      counts = { done, total };
      if (!frameRequest) frameRequest = requestAnimationFrame(flush);
    })
      .then(() => {
        if (gen === generation.current) log(`Preview load finished. Success=${ok}, Failed=${photos.length - ok}.`);
      })
      .catch((error) => {
        if (gen === generation.current) log(`Preview load failed: ${String(error)}`);
      })
      .finally(() => {
        if (frameRequest) cancelAnimationFrame(frameRequest);
        flush();
      });
    // The key stands for the list.
  }, [photosKey]);

  // Measurements are gathered per animation frame too: each one moves the rows.
  const measured = useRef<Record<string, Size>>({});
  const measureFrame = useRef(0);
  const measure = useCallback((url: string, size: Size) => {
    if (!size.w || !size.h) return;
    measured.current[url] = size;
    if (measureFrame.current) return;
    measureFrame.current = requestAnimationFrame(() => {
      measureFrame.current = 0;
      const batch = measured.current;
      measured.current = {};
      const sizes = sizeMap.current;
      let changed = 0;
      let moved = false;
      for (const [u, z] of Object.entries(batch)) {
        if (sizes[u] && sizes[u].w === z.w && sizes[u].h === z.h) continue;
        sizes[u] = z;
        changed += 1;
        const i = urlFrame.current.get(u);
        if (i !== undefined) moved = setAspect(i, z) || moved;
      }
      if (changed === 0) return;
      log(`Measured ${changed} thumbnail${changed > 1 ? 's' : ''}.`);
      if (moved) dispatch({ type: 'measured' });
    });
    // The refs and setAspect are the hook's own for the screen's whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => () => cancelAnimationFrame(measureFrame.current), []);

  useEffect(() => {
    const p = sizeProbe(measure);
    probe.current = p;
    return () => {
      p.stop();
      if (probe.current === p) probe.current = null;
    };
  }, [photosKey, measure]);

  return {
    /** Photo path to thumbnail URL; read afresh at each render (the map is changed in place). */
    thumbs: thumbMap.current,
    failed: state.failed,
    progress: state.progress,
    loadStarted: state.loadStarted,
    /** Each frame's ratio, by its number; `aspectsChanged` counts its changes. */
    frameAspects,
    aspectsChanged: state.aspectsChanged,
    measure,
  };
}
