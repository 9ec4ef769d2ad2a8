// When a change shows: on the screen (bench/screen.mjs) and in the page.
//
// In the page, every animation frame of a measured stretch notes a short
// description of the element that changes (an input: its value; a list: its
// number of cards, its first and last card's titles, its empty-state text).
// Once the page has settled, the first frame whose description is the final
// one is the frame that shows the result; it is on the screen by the next
// animation frame, whose time is taken.
import fs from 'node:fs';
import path from 'node:path';
import { watchRegion } from './screen.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Page script: starts noting frames of the element `arguments[0]`. */
export const START_FRAMES = `
  const sel = arguments[0];
  const describe = () => {
    const el = document.querySelector(sel);
    if (!el) return '';
    if (el instanceof HTMLInputElement) return el.value;
    const cards = el.querySelectorAll('.preset-card');
    const text = (c) => (c ? (c.querySelector('.preset-card-title') ?? c).textContent : '');
    return cards.length + '|' + text(cards[0]) + '|' + text(cards[cards.length - 1]) + '|' + text(el.querySelector('.empty-state'));
  };
  window.__frames = [];
  window.__framesOn = true;
  const loop = () => {
    window.__frames.push({ t: performance.timeOrigin + performance.now(), d: describe() });
    if (window.__framesOn) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);`;

/** Page script: stops and returns {frames, final}. */
export const STOP_FRAMES = `
  window.__framesOn = false;
  const frames = window.__frames;
  return { frames, final: frames.length ? frames[frames.length - 1].d : null };`;

/** The wall-clock time by which the page's final description was on the screen, or null. */
export function pageShownAt({ frames, final }) {
  let first = -1;
  for (let i = frames.length - 1; i >= 0 && frames[i].d === final; i -= 1) first = i;
  if (first < 0) return null;
  // The frame after the first one that drew the final state.
  return (frames[first + 1] ?? frames[first]).t;
}

/**
 * Runs `act` (which makes the change) and waits until both the screen region
 * and the page have been still for `quietMs`, at most `maxMs`. Returns the
 * wall-clock times at which the change showed: `screen` (the region's last
 * change, null when it never changed) and `page`.
 */
export async function timeChange(app, { layout, viewport, rect, selector, act, quietMs = 1000, maxMs = 20000 }) {
  const watch = layout ? watchRegion(layout, viewport, rect) : null;
  await sleep(30);
  if (watch) await watch.take(); // what it showed before
  await app.driver.executeScript(START_FRAMES, selector);
  const started = Date.now();
  await act();
  const changes = [];
  let lastFinal = null;
  let lastCount = 0;
  let stillSince = Date.now();
  while (Date.now() - started < maxMs) {
    await sleep(100);
    const got = watch ? await watch.take() : [];
    changes.push(...got);
    const { n, d } = await app.driver.executeScript('const f = window.__frames; return { n: f.length, d: f.length ? f[f.length - 1].d : null };');
    // Still means: the page draws frames (a page busy with the change draws
    // none), and neither the screen nor the page's element changed.
    if (got.length > 0 || d !== lastFinal || n < lastCount + 2) stillSince = Date.now();
    else if (Date.now() - stillSince >= quietMs) break;
    lastFinal = d;
    lastCount = n;
  }
  const page = await app.driver.executeScript(STOP_FRAMES);
  if (watch) await watch.stop();
  return { screen: changes.length ? changes[changes.length - 1].t : null, page: pageShownAt(page), changes: changes.length };
}

export const pct = (xs, p) => {
  const s = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

export const median = (xs) => {
  const s = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/**
 * A home whose GTK settings keep the text cursor from blinking: a blinking
 * cursor would be a change on the screen every half second.
 */
export function steadyCursor(home) {
  const dir = path.join(home, '.config', 'gtk-3.0');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  return home;
}
