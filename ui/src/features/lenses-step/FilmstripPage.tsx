// The frame selector: every frame of the batch as film strips beside the
// batch lens list. Select a lens, click the frames taken with it.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent as ReactFocusEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { keepFocusNear, useFocusOnShow } from '../../components/keyboard';
import { createPortal } from 'react-dom';
import { PreviewProgress } from '../../components/PreviewProgress';
import { artwork } from '../../lib/artwork';
import { askDialog, emitFilmstripLensAssignments } from '../../lib/commands';
import { logDebug } from '../../lib/log';
import { lensIconImage } from '../../lib/presets/catalogue';
import { fetchLargePreview, LARGE_PREVIEW_PX, loadPreviews, THUMBNAIL_PX } from '../../lib/previews';
import type { BatchLens, CameraData, FilmData, LensAssignments } from '../../types/wizard';
import {
  assignedCount,
  assignmentsText,
  clearFrame,
  lensKey,
  readStoredAssignments,
  removeLens as removeLensFrom,
  replaceMatching,
  resolveAssignment,
  syncWithList,
  toggleFrame,
  writeStoredAssignments,
} from './assignments';
import { DEFAULT_ASPECT, relayout, rowHolding, type StripLayout } from './justify';
import { LensPanel } from './LensPanel';
import { apertureText, filmLabel, focalText, frameNumber, lensDisplayName, lensFocalMin, lensName } from './lens-text';
import { sizeProbe, type SizeProbe } from './size-probe';
import { ROW_PITCH, rowsInView, rowsToDraw, type RowSpan } from './strip-window';

export interface FilmstripResult {
  assignments: LensAssignments;
  availableLenses: BatchLens[];
}

export interface FilmstripPageProps {
  photos: string[];
  cameraData: CameraData | null;
  filmData: FilmData | null;
  lensAssignments: LensAssignments;
  availableLenses: BatchLens[];
  onBack: (result: FilmstripResult) => void;
  onComplete: (result: FilmstripResult) => void;
}

const STORAGE_POLL_MS = 500;
const FALLBACK_WIDTH = 1200;
/** The strips' space above the first row (the grid's top padding). */
const GRID_PAD_TOP = 16;
const HIDE_SCROLLBAR_RULE = '.hide-scrollbar::-webkit-scrollbar{display:none}.hide-scrollbar{scrollbar-width:none}';

const log = (message: string) => void logDebug(`FilmstripPage: ${message}`);

/** Adds a page-wide rule through a constructed style sheet; returns its removal. */
function addPageRule(rule: string): () => void {
  if (typeof CSSStyleSheet === 'undefined' || !('replaceSync' in CSSStyleSheet.prototype) || !('adoptedStyleSheets' in document)) {
    return () => {};
  }
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(rule);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  return () => {
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
  };
}

interface Size {
  w: number;
  h: number;
}

/**
 * A ref for an image element that lets go of its picture when the element
 * leaves the page: the web view then drops the decoded pixels at once rather
 * than when the element is collected.
 */
function useReleasedImage() {
  const el = useRef<HTMLImageElement | null>(null);
  return useCallback((img: HTMLImageElement | null) => {
    if (img) el.current = img;
    else {
      el.current?.removeAttribute('src');
      el.current = null;
    }
  }, []);
}

// Inputs that take no typed text.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function isTextTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type);
}

/** The index of the frame that holds the focus, or null. */
function focusedFrame(el: Element | null): number | null {
  const frame = el instanceof HTMLElement ? el.closest<HTMLElement>('[data-frame-index]') : null;
  return frame ? Number(frame.dataset.frameIndex) : null;
}

// What Space presses, ticks or types into when it has the focus.
const SPACE_CONTROLS =
  'button, input, select, textarea, a[href], summary, [contenteditable=""], [contenteditable="true"], ' +
  '[role="button"], [role="checkbox"], [role="switch"], [role="radio"], [role="tab"], [role="option"], [role="combobox"], [role="menuitem"]';

/**
 * Space belongs to the enlarged view while the focus is on a frame, on the
 * strips or on no control at all (the page, the screen's heading). On a
 * control that the keyboard went to, Space presses that control; one that a
 * click left the focus on (the "Invert Previews" switch, a filter) gives way
 * to the frame under the pointer, as the one pressing Space works with that.
 */
function spaceOpensView(el: Element | null, focusByKey: boolean): boolean {
  if (!(el instanceof HTMLElement)) return true;
  if (focusedFrame(el) !== null) return true;
  return !el.matches(SPACE_CONTROLS) || !focusByKey;
}

/** A frame's name for the keyboard and assistive technology: its number and lens. */
function frameLabel(index: number, lens: BatchLens | undefined): string {
  const name = lens ? lensName(lens) : '';
  return name ? `Frame ${frameNumber(index)}, ${name}` : `Frame ${frameNumber(index)}`;
}

interface FrameProps {
  index: number;
  width: number | null;
  url: string | undefined;
  failed: boolean;
  lens: BatchLens | undefined;
  icon: string;
  invert: boolean;
  onClick: (index: number) => void;
  onDoubleClick: (index: number) => void;
  onHover: (index: number | null) => void;
  onFocusFrame: (index: number) => void;
  onMeasure: (url: string, size: Size) => void;
}

type FrameHandlers = Pick<FrameProps, 'onClick' | 'onDoubleClick' | 'onHover' | 'onFocusFrame'>;

/**
 * What a frame of the strips and a tile of the plain grid share: a tab stop
 * named by its number and lens, the pointer's click, double-click and hover,
 * and Enter (on the frame itself, not a key held down) as its click. Space is
 * the enlarged view's, through the screen's key listener.
 */
function frameProps(index: number, lens: BatchLens | undefined, h: FrameHandlers) {
  return {
    'data-frame-index': index,
    role: 'button',
    tabIndex: 0,
    'aria-label': frameLabel(index, lens),
    onClick: () => h.onClick(index),
    onDoubleClick: () => h.onDoubleClick(index),
    onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget || e.key !== 'Enter') return;
      e.preventDefault();
      // A filter may hide the frame once it has its lens (or has lost it).
      if (!e.repeat) keepFocusNear(e.currentTarget, '[data-frame-index]', 'data-frame-index', () => h.onClick(index));
    },
    onFocus: () => h.onFocusFrame(index),
    onMouseEnter: () => h.onHover(index),
    onMouseLeave: () => h.onHover(null),
  } as const;
}

const Frame = memo(function Frame({ index, width, url, failed, lens, icon, invert, onClick, onDoubleClick, onHover, onFocusFrame, onMeasure }: FrameProps) {
  const aperture = apertureText(lens);
  const imageRef = useReleasedImage();
  return (
    <div
      className={`filmstrip-frame${lens ? ' is-assigned' : ''}`}
      style={width !== null ? { width } : undefined}
      {...frameProps(index, lens, { onClick, onDoubleClick, onHover, onFocusFrame })}
    >
      <div className="filmstrip-frame__image">
        {url ? (
          <img
            ref={imageRef}
            className={`filmstrip-frame__thumb${invert ? ' is-inverted' : ''}`}
            src={url}
            alt=""
            decoding="async"
            draggable={false}
            onLoad={(e) => onMeasure(url, { w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
          />
        ) : failed ? (
          <div className="preview-missing filmstrip-frame__missing">
            <span className="preview-missing__icon">🎞️</span>
            <span>No preview</span>
          </div>
        ) : (
          <div className="filmstrip-frame__spinner" aria-label="Loading" />
        )}
        {lens && url && <div className="filmstrip-frame__veil" />}
        {lens && (
          <div className="filmstrip-frame__lens">
            <img className="filmstrip-frame__lens-icon" src={icon} alt="" />
            <div className="filmstrip-frame__lens-label">
              <div className="filmstrip-frame__lens-name">{lensDisplayName(lens)}</div>
              <div className="filmstrip-frame__lens-spec">{`${focalText(lens)}${aperture ? ` • ${aperture}` : ''}`}</div>
            </div>
          </div>
        )}
      </div>
      <div className="filmstrip-frame__number">{frameNumber(index)}</div>
    </div>
  );
});

export function FilmstripPage({ photos, cameraData, filmData, lensAssignments, availableLenses, onBack, onComplete }: FilmstripPageProps) {
  const [assignments, setAssignmentsState] = useState<LensAssignments>(lensAssignments);
  const assignmentsRef = useRef(assignments);
  const [lenses, setLenses] = useState<BatchLens[]>(availableLenses);
  const lensesRef = useRef(lenses);
  lensesRef.current = lenses;
  const [active, setActive] = useState<BatchLens | null>(null);
  const hoveredRef = useRef<number | null>(null);
  const [enlarged, setEnlarged] = useState<number | null>(null);
  const enlargedRef = useRef<number | null>(null);
  const [largeUrl, setLargeUrl] = useState<{ index: number; url: string } | null>(null);
  const [showAssigned, setShowAssigned] = useState(true);
  const [showUnassigned, setShowUnassigned] = useState(true);
  const [invert, setInvert] = useState(false);
  // A roll's thumbnails and their sizes arrive by the thousand: they gather
  // in maps that are changed in place, and a count of changes draws the
  // screen again (a copy of a 10,000-entry map per frame cost more than the
  // rest of the frame). Each frame's ratio is kept by its number, and the
  // rows are laid out again only when a ratio changes.
  const thumbMap = useRef<Record<string, string>>({});
  const thumbs = thumbMap.current;
  const [, setThumbsDrawn] = useState(0);
  const sizeMap = useRef<Record<string, Size>>({});
  const urlFrame = useRef(new Map<string, number>());
  const frameAspects = useRef(new Float64Array(0));
  const [aspectsChanged, setAspectsChanged] = useState(0);
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  /** Frame `i`'s ratio from its thumbnail's size; true when it changed. */
  const setAspect = (i: number, size: Size): boolean => {
    const aspect = size.w / size.h;
    if (frameAspects.current[i] === aspect) return false;
    frameAspects.current[i] = aspect;
    return true;
  };
  const [progress, setProgress] = useState({ done: 0, total: 0 });
  const [loadStarted, setLoadStarted] = useState(false);
  const [width, setWidth] = useState<number | null>(null);
  const rightPane = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const generation = useRef(0);
  const heading = useFocusOnShow<HTMLHeadingElement>();
  const enlargedImageRef = useReleasedImage();

  /** Every change the screen makes goes through here, so the stored copy never lags. */
  const commit = useCallback((next: LensAssignments, emit: boolean) => {
    if (next === assignmentsRef.current) return;
    assignmentsRef.current = next;
    writeStoredAssignments(next);
    setAssignmentsState(next);
    if (emit) emitFilmstripLensAssignments(next).catch((error) => console.error('Failed to emit lens assignments:', error));
  }, []);

  // Mount and unmount.
  useEffect(() => {
    log(`Mounted with ${photos.length} photos, ${availableLenses.length} lenses, ${assignedCount(lensAssignments)} assignments.`);
    // A constructed sheet: the page's policy refuses inline <style> text.
    const removeRule = addPageRule(HIDE_SCROLLBAR_RULE);
    return () => {
      removeRule();
      log('Unmounted.');
    };
    // Logged once for the values the screen opened with.
  }, []);

  // New data from the caller replaces the screen's own.
  const firstProps = useRef(true);
  useEffect(() => {
    if (firstProps.current) {
      firstProps.current = false;
      return;
    }
    log(`Received ${availableLenses.length} lenses and ${assignedCount(lensAssignments)} assignments from the step.`);
    assignmentsRef.current = lensAssignments;
    setAssignmentsState(lensAssignments);
    setLenses(availableLenses);
  }, [lensAssignments, availableLenses]);

  // The assignments follow the list.
  useEffect(() => {
    const next = syncWithList(assignmentsRef.current, lenses);
    if (assignmentsText(next) !== assignmentsText(assignmentsRef.current)) commit(next, false);
    log(`Synced assignments with lenses. Remaining assignments=${assignedCount(next)}.`);
  }, [lenses, commit]);

  // The stored copy wins when it differs (another view of this batch wrote it).
  useEffect(() => {
    const timer = setInterval(() => {
      const stored = readStoredAssignments();
      if (!stored) return;
      if (stored.text === assignmentsText(assignmentsRef.current)) return;
      assignmentsRef.current = stored.value;
      setAssignmentsState(stored.value);
      log(`Recovered ${assignedCount(stored.value)} lens assignments from localStorage.`);
    }, STORAGE_POLL_MS);
    return () => clearInterval(timer);
  }, []);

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
    setThumbsDrawn((n) => n + 1);
    setAspectsChanged((n) => n + 1);
    setFailed(new Set());
    setProgress({ done: 0, total: photos.length });
    setLoadStarted(true);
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
      if (drawn) setThumbsDrawn((n) => n + 1);
      if (moved) setAspectsChanged((n) => n + 1);
      if (m.length) setFailed((f) => new Set([...f, ...m]));
      if (c) setProgress(c);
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

  // The right pane's width, kept current.
  useLayoutEffect(() => {
    let observer: ResizeObserver | null = null;
    let retry: ReturnType<typeof setTimeout> | null = null;
    const attach = (again: boolean) => {
      const target = rightPane.current ?? grid.current;
      if (!target) {
        if (again) {
          log('Container measurement failed. Using fallback width 1200.');
          setWidth(FALLBACK_WIDTH);
          retry = setTimeout(() => attach(false), 100);
        }
        return;
      }
      if (!rightPane.current) log('Container measurement fallback: using filmstripRef.');
      const w = Math.floor(target.getBoundingClientRect().width);
      log(`Container width measured: ${w}.`);
      setWidth(w);
      if (typeof ResizeObserver !== 'undefined') {
        observer = new ResizeObserver((entries) => {
          const next = Math.floor(entries[0].contentRect.width);
          setWidth((old) => {
            if (old !== next) log(`Container width changed: ${next}.`);
            return next;
          });
        });
        observer.observe(target);
      }
    };
    attach(true);
    return () => {
      observer?.disconnect();
      if (retry) clearTimeout(retry);
    };
  }, []);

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
      if (moved) setAspectsChanged((n) => n + 1);
    });
    // The refs and setAspect are the screen's own for its whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => () => cancelAnimationFrame(measureFrame.current), []);

  // Thumbnails whose frames are not drawn are measured all the same, so the
  // rows below the view are laid out as they will be drawn. One probe per
  // preview load; closing the screen stops it.
  const probe = useRef<SizeProbe | null>(null);
  useEffect(() => {
    const p = sizeProbe(measure);
    probe.current = p;
    return () => {
      p.stop();
      if (probe.current === p) probe.current = null;
    };
  }, [photosKey, measure]);

  // Which frames show. With both filters on that is every frame, whatever
  // the assignments: a click then leaves the list, and the rows, as they are.
  const everyFrame = useMemo(() => Array.from({ length: photos.length }, (_, i) => i), [photos.length]);
  const filtering = !(showAssigned && showUnassigned);
  const filtered = useMemo(() => {
    if (!filtering) return null;
    const out: number[] = [];
    for (let i = 0; i < photos.length; i += 1) {
      const has = String(i) in assignments;
      if ((has && showAssigned) || (!has && showUnassigned)) out.push(i);
    }
    return out;
  }, [filtering, photos.length, assignments, showAssigned, showUnassigned]);
  const shown = filtered ?? everyFrame;

  const layout = useRef<StripLayout | null>(null);
  const rows = useMemo(() => {
    if (shown.length === 0 || !width) return null;
    const all = frameAspects.current;
    const aspects = shown === everyFrame && all.length === shown.length ? all : Float64Array.from(shown, (i) => all[i] ?? DEFAULT_ASPECT);
    layout.current = relayout(layout.current, aspects, width);
    return layout.current.rows;
    // aspectsChanged counts the changes of frameAspects.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, everyFrame, width, aspectsChanged]);

  const renderState = !loadStarted ? 'loading' : shown.length === 0 ? 'empty' : !width ? 'grid' : 'strips';
  useEffect(() => {
    if (renderState === 'empty' && loadStarted) log('No filtered photos available for justification.');
    if (renderState === 'grid') log('Container width is zero; skipping justified layout. Falling back to the plain grid.');
    log(`Render state: ${renderState}, frames=${shown.length}.`);
  }, [renderState, shown.length, loadStarted]);
  useEffect(() => {
    if (rows) log(`Computed ${rows.length} justified rows.`);
  }, [rows]);

  // Lens clicks on frames.
  const activeRef = useRef(active);
  activeRef.current = active;
  const clickFrame = useCallback((index: number) => {
    const next = toggleFrame(assignmentsRef.current, index, activeRef.current);
    commit(next, true);
  }, [commit]);
  const doubleClickFrame = useCallback((index: number) => commit(clearFrame(assignmentsRef.current, index), true), [commit]);
  // The frame under the pointer, or the one the keyboard moved to last:
  // whichever came later is the one Space opens.
  const hover = useCallback((index: number | null) => {
    hoveredRef.current = index;
  }, []);

  const clearAll = async () => {
    const n = assignedCount(assignmentsRef.current);
    if (n === 0) return;
    let yes = false;
    try {
      yes = await askDialog(`Remove lens assignments from all ${n} frame${n > 1 ? 's' : ''}?`, {
        title: 'Clear All Assignments',
        kind: 'warning',
      });
    } catch (error) {
      console.error('Clear all question failed:', error);
    }
    if (!yes) return;
    assignmentsRef.current = {};
    writeStoredAssignments({});
    setAssignmentsState({});
    emitFilmstripLensAssignments({}).catch((error) => console.error('Failed to emit lens assignments:', error));
  };

  // Operations of the lens pane.
  const appendLens = useCallback((lens: BatchLens) => setLenses((l) => [...l, lens]), []);
  const removeLens = useCallback((lens: BatchLens) => {
    const r = removeLensFrom(lensesRef.current, assignmentsRef.current, lens);
    commit(r.assignments, false);
    setLenses(r.list);
    setActive(null);
  }, [commit]);
  const replaceLens = useCallback((old: BatchLens, entry: BatchLens) => {
    commit(replaceMatching(assignmentsRef.current, old, () => ({ ...entry }), lensesRef.current), false);
    setLenses((l) => {
      // The entry may have been replaced meanwhile (another icon): then its key finds it.
      let at = l.indexOf(old);
      if (at < 0) at = l.findIndex((x) => lensKey(x) === lensKey(old));
      if (at < 0) return [...l, entry];
      const next = [...l];
      next[at] = entry;
      return next;
    });
  }, [commit]);
  const setLensIcon = useCallback((lens: BatchLens, icon: string) => {
    const entry = { ...lens, icon };
    commit(replaceMatching(assignmentsRef.current, lens, (held) => ({ ...held, icon }), lensesRef.current), false);
    setLenses((l) => l.map((x) => (x === lens ? entry : x)));
    setActive((a) => (a === lens ? entry : a));
  }, [commit]);

  // Space opens the hovered frame (or closes the view); Escape closes it.
  useEffect(() => {
    // How the focus got where it is: by a key, or by a press of the pointer.
    // (The browser's own :focus-visible cannot tell: a key pressed on a
    // control the pointer focused turns it on before any listener runs.)
    let lastInput: 'key' | 'pointer' = 'key';
    let focusByKey = true;
    const onAnyKey = () => {
      lastInput = 'key';
    };
    const onPress = () => {
      lastInput = 'pointer';
    };
    const onFocusIn = () => {
      focusByKey = lastInput === 'key';
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        if (enlargedRef.current !== null) {
          enlargedRef.current = null;
          setEnlarged(null);
        }
        return;
      }
      if (e.key !== ' ' && e.code !== 'Space') return;
      if (isTextTarget(e.target) || isTextTarget(document.activeElement)) return;
      if (enlargedRef.current === null && !spaceOpensView(document.activeElement, focusByKey)) return;
      e.preventDefault();
      const next = enlargedRef.current !== null ? null : (hoveredRef.current ?? focusedFrame(document.activeElement));
      enlargedRef.current = next;
      setEnlarged(next);
    };
    document.addEventListener('keydown', onAnyKey, true);
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('focusin', onFocusIn);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onAnyKey, true);
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('focusin', onFocusIn);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  useEffect(() => {
    if (enlarged === null) return;
    const index = enlarged;
    fetchLargePreview(photos[index], LARGE_PREVIEW_PX).then((url) => {
      // A view that has moved on or closed drops the late answer.
      if (url && enlargedRef.current === index) setLargeUrl({ index, url });
    });
  }, [enlarged, photos]);

  // The part of the strips in view: only its rows, and a margin, are drawn.
  // Until the grid is laid out its height is taken to be the window's.
  const rowCount = rows?.length ?? 0;
  const spanFor = useCallback((count: number): RowSpan => {
    const g = grid.current;
    const top = g ? Math.max(0, g.scrollTop - GRID_PAD_TOP) : 0;
    const height = g && g.clientHeight > 0 ? g.clientHeight : window.innerHeight;
    return rowsInView(count, top, height);
  }, []);
  const [span, setSpan] = useState<RowSpan>({ first: 0, end: 0 });
  const rowCountRef = useRef(rowCount);
  rowCountRef.current = rowCount;
  const updateSpan = useCallback(() => {
    const next = spanFor(rowCountRef.current);
    setSpan((old) => (old.first === next.first && old.end === next.end ? old : next));
  }, [spanFor]);
  useLayoutEffect(updateSpan, [rowCount, updateSpan]);
  useEffect(() => {
    const g = grid.current;
    if (!g || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => updateSpan());
    observer.observe(g);
    return () => observer.disconnect();
  }, [updateSpan]);

  // The frame the keyboard is on keeps its row drawn when the strips scroll
  // away from it, so the focus is never dropped with an undrawn row.
  const [focusedIndex, setFocusedIndex] = useState<number | null>(null);
  const focusFrame = useCallback((index: number) => {
    hoveredRef.current = index;
    setFocusedIndex(index);
  }, []);
  const onGridBlur = (e: ReactFocusEvent) => {
    if (!(e.relatedTarget instanceof Node) || !grid.current?.contains(e.relatedTarget)) setFocusedIndex(null);
  };

  // Scroll position of the strips, for the log.
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onGridScroll = () => {
    updateSpan();
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => log(`Grid scrolled to ${Math.round(grid.current?.scrollTop ?? 0)}.`), 250);
  };

  const result = (): FilmstripResult => ({ assignments: assignmentsRef.current, availableLenses: lensesRef.current });

  const toggleAssignedFilter = () => {
    if (showAssigned && !showUnassigned) {
      setShowAssigned(true);
      setShowUnassigned(true);
    } else setShowAssigned((v) => !v);
  };
  const toggleUnassignedFilter = () => {
    if (showUnassigned && !showAssigned) {
      setShowAssigned(true);
      setShowUnassigned(true);
    } else setShowUnassigned((v) => !v);
  };

  const count = assignedCount(assignments);
  const label = filmLabel(filmData);

  const lensFor = (index: number) => resolveAssignment(assignments[String(index)], lenses);
  const iconFor = (lens: BatchLens | undefined) => {
    if (!lens) return '';
    const entry = lenses.find((l) => lensKey(l) === lensKey(lens));
    return lensIconImage(entry?.icon ?? lens.icon, lensFocalMin(lens) || 50);
  };

  const frame = (index: number, w: number | null) => {
    const lens = lensFor(index);
    const path = photos[index];
    return (
      <Frame
        key={index}
        index={index}
        width={w}
        url={thumbs[path]}
        failed={failed.has(path)}
        lens={lens}
        icon={iconFor(lens)}
        invert={invert}
        onClick={clickFrame}
        onDoubleClick={doubleClickFrame}
        onHover={hover}
        onFocusFrame={focusFrame}
        onMeasure={measure}
      />
    );
  };

  let body;
  if (renderState === 'loading') {
    body = <div className="filmstrip-message">Loading thumbnails...</div>;
  } else if (renderState === 'empty') {
    const second =
      showAssigned && !showUnassigned
        ? 'No frames have lenses assigned yet'
        : showUnassigned && !showAssigned
          ? 'All frames have lenses assigned'
          : 'Try adjusting your filter settings';
    body = (
      <div className="filmstrip-message filmstrip-empty">
        <div className="filmstrip-empty__title">No images matching your filter</div>
        <div className="filmstrip-empty__text">{second}</div>
        <button type="button" className="btn btn-secondary" onClick={() => { setShowAssigned(true); setShowUnassigned(true); }}>
          Clear Filter
        </button>
      </div>
    );
  } else if (renderState === 'grid' || !rows) {
    body = (
      <div className="filmstrip-plain-grid">
        {shown.map((i) => {
          const lens = lensFor(i);
          const url = thumbs[photos[i]];
          return (
            <div
              key={i}
              className="filmstrip-tile"
              {...frameProps(i, lens, { onClick: clickFrame, onDoubleClick: doubleClickFrame, onHover: hover, onFocusFrame: hover })}
            >
              {url ? <img src={url} alt="" loading="lazy" decoding="async" className={invert ? 'is-inverted' : ''} /> : <div className="filmstrip-tile__label">{`Frame ${frameNumber(i)}`}</div>}
              {lens && <div className="filmstrip-frame__veil" />}
              {lens && <div className="filmstrip-tile__caption">{lensName(lens) || 'Assigned'}</div>}
            </div>
          );
        })}
      </div>
    );
  } else {
    // The row that holds the keyboard's frame, wherever the view is.
    let keep: number | null = null;
    if (focusedIndex !== null) {
      const at = shown === everyFrame ? focusedIndex : shown.indexOf(focusedIndex);
      const row = at >= 0 ? rowHolding(rows, at) : -1;
      keep = row >= 0 ? row : null;
    }
    const drawn = rowsToDraw({ first: Math.min(span.first, rows.length), end: Math.min(span.end, rows.length) }, keep);
    body = (
      <div className="filmstrip-rows" style={{ height: rows.length * ROW_PITCH }}>
        {drawn.map((r) => {
          const row = rows[r];
          return (
            <div key={r} className="filmstrip-row" style={{ top: r * ROW_PITCH }}>
              <div className="filmstrip-row__edge filmstrip-row__edge--top">
                <span>{label}</span>
                <span>{`ROW ${r + 1}`}</span>
                <span>KELVRA HELPER</span>
              </div>
              <div className="filmstrip-row__frames">
                {row.items.map((pos, k) => frame(shown[pos], row.widths[k]))}
                {r === rows.length - 1 && (
                  <div className="filmstrip-end" aria-hidden="true">
                    <span className="filmstrip-end__arrow" />
                    <span className="filmstrip-end__text">END</span>
                  </div>
                )}
              </div>
              <div className="filmstrip-row__edge filmstrip-row__edge--bottom">
                <span>KELVRA ▲ SAFETY FILM</span>
                <span>{label}</span>
                <span>{`ROW ${r + 1}`}</span>
              </div>
            </div>
          );
        })}
      </div>
    );
  }

  const enlargedLens = enlarged !== null ? lensFor(enlarged) : undefined;
  const enlargedSrc = enlarged !== null ? (largeUrl && largeUrl.index === enlarged ? largeUrl.url : thumbs[photos[enlarged]]) : undefined;
  const enlargedFocal = enlargedLens ? focalText(enlargedLens) : '';

  return (
    <div className="filmstrip-page">
      <div className="filmstrip-page__main">
        <LensPanel
          lenses={lenses}
          active={active}
          camera={cameraData}
          onSelect={setActive}
          onAppend={appendLens}
          onRemove={removeLens}
          onReplace={replaceLens}
          onIcon={setLensIcon}
        />
        <div className="filmstrip-right" data-section="right-pane" ref={rightPane}>
          <div className="filmstrip-header">
            <div>
              <h2 ref={heading} tabIndex={-1}>Frame Selector</h2>
              <div className="filmstrip-header__line">{`${label} • ${count}/${photos.length} assigned`}</div>
              {loadStarted && <PreviewProgress done={progress.done} total={progress.total} />}
            </div>
            <label className="filmstrip-invert" title="Invert preview images (for negative film)">
              <span>Invert Previews</span>
              <input type="checkbox" role="switch" checked={invert} onChange={(e) => setInvert(e.target.checked)} />
              <span className="filmstrip-invert__track" aria-hidden="true" />
            </label>
          </div>
          {/* Focusable from a click, so that Space after a click on the strips
              opens the frame under the pointer. */}
          <div className="filmstrip-grid" ref={grid} tabIndex={-1} onScroll={onGridScroll} onBlur={onGridBlur}>
            {body}
          </div>
        </div>
      </div>
      <div className="filmstrip-bottom nav-container">
        <button type="button" className="btn btn-secondary" onClick={() => onBack(result())}>← Back</button>
        <div className="filmstrip-filters">
          <span>Filter:</span>
          <button type="button" className={`filmstrip-filter${showAssigned ? ' is-active' : ''}`} title="Show frames with lenses assigned" aria-pressed={showAssigned} onClick={toggleAssignedFilter}>
            <img src={artwork.lensSelected} alt="" />
          </button>
          <button type="button" className={`filmstrip-filter${showUnassigned ? ' is-active' : ''}`} title="Show frames without lenses assigned" aria-pressed={showUnassigned} onClick={toggleUnassignedFilter}>
            <img src={artwork.lensUnselected} alt="" />
          </button>
        </div>
        <div className="filmstrip-bottom__right">
          <button type="button" className="btn btn-secondary" disabled={count === 0} onClick={clearAll}>Clear All</button>
          <button type="button" className="btn btn-primary" onClick={() => onComplete(result())}>Continue →</button>
        </div>
      </div>
      {/* At the page's root: the step's pane (its entry transform, its
          overflow) would otherwise hold the full-window layer inside it. */}
      {enlarged !== null && createPortal(
        <div className="filmstrip-enlarged" onClick={() => { enlargedRef.current = null; setEnlarged(null); }}>
          <div className="filmstrip-enlarged__hint">
            Press <kbd>SPACE</kbd> or <kbd>ESC</kbd> to close
          </div>
          <button type="button" className="filmstrip-enlarged__close" aria-label="Close">×</button>
          {enlargedSrc && (
            <img ref={enlargedImageRef} className={`filmstrip-enlarged__image${invert ? ' is-inverted' : ''}`} src={enlargedSrc} alt="" onClick={(e) => e.stopPropagation()} />
          )}
          <div className="filmstrip-enlarged__info">
            {`Frame ${frameNumber(enlarged)}`}
            {enlargedLens && ` • ${lensName(enlargedLens)}${enlargedFocal ? ` ${enlargedFocal}` : ''}`}
          </div>
        </div>,
        document.body,
      )}
    </div>
  );
}
