// Time from process start to the first painted frame of the loaded batch in
// the real window, and how long after the page's first contentful paint it
// comes: the app is started on a manifest of three JPEG scans (as the
// plug-in starts it), a wrapper writes the wall clock just before it execs
// the app, and the page marks the frame that shows the batch's workflow step
// ("batch-screen-painted"). That mark is set in the web process, ahead of
// the screen, so the bench reads the screen: the window's pixels (Xvfb's
// screen file, sampled every 2 ms from before the app starts) and takes the
// time of their last change, once they have been still for 1.5 s, as the
// batch painted. Run by first_paint_bench.sh under Xvfb. Each run has a
// fresh HOME.
//
// Peer in the same run: the same screen without the app. The first run (not
// counted) saves the batch's screen as one static page (its HTML, every
// style rule and every image and font inlined, laid out at the app's window
// size), and each run of the app takes turns with a run of WebKitGTK's own
// MiniBrowser opening that page from a file, timed the same way from its
// process start to its pixels still. The peer paints as the app does here
// (compositing off, as the app's automatic choice takes it on a software
// rasteriser), so what the ratio shows is the app's own start: GTK and the
// back end, the page's script, the manifest read through the bridge and the
// batch's first render. MiniBrowser's window (1024 × 768, its toolbar hidden)
// shows the page's top 768 rows of the app's 800.
//
// Targets (bench/targets.mjs): the batch on the screen within 1.5 s of
// process start, and within 150 ms of the first contentful paint.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, makeHome, startApp } from '../tests/e2e/lib/app.js';
import { makeJpegs, until, writeManifest } from '../tests/e2e/lib/batch.js';
import { steadyCursor } from './frames.mjs';
import { findMarker, findViewport, MARKER_CSS, screenLayout, watchRegion } from './screen.mjs';
import { targets } from './targets.mjs';

const RUNS = Number(process.env.KELVRA_BENCH_RUNS || 7);
const TARGET_MS = 1500;
const GAP_TARGET_MS = 150;
const MINIBROWSER = process.env.KELVRA_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The app paints without compositing here (its automatic choice on a software rasteriser); the peer is told to.
const PEER_ENV = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
const verdicts = targets();

if (!fs.existsSync(MINIBROWSER)) throw new Error(`no ${MINIBROWSER} (KELVRA_MINIBROWSER names another)`);
const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-paint-bench-'));
const photos = makeJpegs(path.join(shared, 'scans'), 3);
const snapshot = path.join(shared, 'batch-screen.html');

const layout = screenLayout();
let viewport = null;
let peerViewport = null;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// A script that writes the wall clock into `startFile`, then execs the program.
function timedWrapper(home, program, args = []) {
  const startFile = path.join(home, 'started-ns');
  const wrapper = path.join(home, 'timed');
  const quoted = [program, ...args].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
  fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${startFile}"\nexec ${quoted} "$@"\n`);
  fs.chmodSync(wrapper, 0o755);
  return { wrapper, started: () => Number(BigInt(fs.readFileSync(startFile, 'utf8').trim()) / 1000n) / 1000 };
}

// Takes the region's changes until it has been still for 1.5 s (at most
// 30 s): the window's first change and its last, in ms after `started`.
async function untilStill(watch) {
  const changes = [];
  let stillSince = Date.now();
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    await sleep(100);
    const got = await watch.take();
    changes.push(...got);
    if (got.length > 0) stillSince = Date.now();
    else if (Date.now() - stillSince >= 1500) break;
  }
  // The first change is the empty window; the sampler's first note is the screen before it.
  return changes.length > 1 ? { first: changes[1].t, last: changes[changes.length - 1].t } : null;
}

// The batch's screen as one static page: the document without its scripts,
// every style rule of the page in one style element, every image, and every
// url() of the styles, as data: URLs; laid out at the window's size.
const SNAPSHOT = `
  const done = arguments[arguments.length - 1];
  const asData = async (url) => {
    const blob = await (await fetch(url)).blob();
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(r.result);
      r.onerror = () => reject(r.error);
      r.readAsDataURL(blob);
    });
  };
  const inline = async (text, base) => {
    const urls = [...new Set([...text.matchAll(/url\\(\\s*(['"]?)([^'")]+)\\1\\s*\\)/g)].map((m) => m[2]).filter((u) => !u.startsWith('data:')))];
    for (const u of urls) text = text.split(u).join(await asData(new URL(u, base).href));
    return text;
  };
  (async () => {
    let css = 'html { width: ' + innerWidth + 'px; height: ' + innerHeight + 'px; overflow: hidden; }\\n';
    for (const sheet of document.styleSheets) {
      css += await inline([...sheet.cssRules].map((r) => r.cssText).join('\\n'), sheet.href || document.baseURI) + '\\n';
    }
    const doc = document.documentElement.cloneNode(true);
    doc.querySelectorAll('script, link, style').forEach((n) => n.remove());
    for (const img of doc.querySelectorAll('img[src]')) {
      const src = img.getAttribute('src');
      if (!src.startsWith('data:')) img.setAttribute('src', await asData(new URL(src, document.baseURI).href));
      img.removeAttribute('srcset');
    }
    for (const el of doc.querySelectorAll('[style*="url("]')) el.setAttribute('style', await inline(el.getAttribute('style'), document.baseURI));
    const style = document.createElement('style');
    style.textContent = css;
    doc.querySelector('head').appendChild(style);
    done({ html: '<!DOCTYPE html>\\n' + doc.outerHTML, width: innerWidth, height: innerHeight });
  })().catch((e) => done({ error: String(e) }));`;

async function once(i) {
  const home = steadyCursor(makeHome());
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'),
    { photos, lockFile: path.join(home, 'batch', 'manifest.json.lock') });
  const timed = timedWrapper(home, appBinary);
  const watch = viewport ? watchRegion(layout, viewport, viewport.rect) : null;
  const app = await startApp({ home, binary: timed.wrapper, args: ['-m', manifest] });
  try {
    const m = await until('the batch paint mark', () => app.driver.executeScript(`
      const mark = performance.getEntriesByName('batch-screen-painted')[0];
      if (!mark) return null;
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return { origin: performance.timeOrigin, batch: mark.startTime, fcp: fcp ? fcp.startTime : null };`), 180000, 5);
    const started = timed.started();
    let shown = NaN;
    let windowShown = NaN;
    if (watch) {
      const s = await untilStill(watch);
      if (s) {
        windowShown = s.first - started;
        shown = s.last - started;
      }
    } else {
      // The first run: where the window is, and the batch's screen saved for the peer.
      await sleep(1500);
      viewport = await findViewport(app, layout);
      // Less the strip at the right edge, where an overlay scroll bar may fade.
      viewport.rect = await app.driver.executeScript('return { x: 0, y: 0, width: window.innerWidth - 16, height: window.innerHeight };');
      await app.driver.manage().setTimeouts({ script: 120000 });
      const snap = await app.driver.executeAsyncScript(SNAPSHOT);
      if (snap.error) throw new Error(`the batch's screen could not be saved: ${snap.error}`);
      fs.writeFileSync(snapshot, snap.html);
      console.log(`the batch's screen saved for the peer: ${(snap.html.length / 1024).toFixed(0)} KB of HTML, laid out at ${snap.width} × ${snap.height}`);
    }
    return {
      run: i + 1,
      navigation: m.origin - started,
      firstPaint: m.fcp === null ? NaN : m.origin + m.fcp - started,
      batchPaint: m.origin + m.batch - started,
      windowShown,
      screen: shown,
    };
  } finally {
    if (watch) await watch.stop();
    await app.stop();
    // WebKit's helpers may still be writing their caches for a moment.
    try { fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch { /* left in /tmp */ }
  }
}

// MiniBrowser, full screen (no toolbar), on `page`; with `calibrate` it only
// finds where the page's marker shows (the first run, not counted).
async function peerOnce(i, page, calibrate = false) {
  const home = steadyCursor(makeHome());
  const timed = timedWrapper(home, MINIBROWSER, ['--full-screen', `file://${page}`]);
  const watch = calibrate ? null : watchRegion(layout, peerViewport, peerViewport.rect);
  const child = spawn(timed.wrapper, [], {
    env: {
      ...process.env, ...PEER_ENV, HOME: home,
      XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_CONFIG_HOME: path.join(home, '.config'),
    },
    stdio: 'ignore',
  });
  const ended = new Promise((r) => child.once('exit', r));
  try {
    if (calibrate) {
      await sleep(200);
      return await findMarker(layout);
    }
    const s = await untilStill(watch);
    const started = timed.started();
    return { run: i + 1, navigation: NaN, firstPaint: NaN, batchPaint: NaN, windowShown: s ? s.first - started : NaN, screen: s ? s.last - started : NaN };
  } finally {
    if (watch) await watch.stop();
    child.kill('SIGTERM');
    await ended;
    try { fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch { /* left in /tmp */ }
  }
}

const rows = [];
const peerRows = [];
await once(-1); // warms the file and font caches, finds the window, saves the screen; not counted
// Where MiniBrowser's page shows, from a page that draws the marker alone.
const calibration = path.join(shared, 'marker.html');
fs.writeFileSync(calibration, `<!DOCTYPE html><html><body style="margin:0"><div style="${MARKER_CSS}"></div></body></html>`);
peerViewport = await peerOnce(-1, calibration, true);
peerViewport.rect = { ...viewport.rect, height: Math.min(viewport.rect.height, layout.height - peerViewport.y, 768) };
for (let i = 0; i < RUNS; i += 1) {
  rows.push(await once(i));
  peerRows.push(await peerOnce(i, snapshot));
}
fs.rmSync(shared, { recursive: true, force: true });

const f = (x) => (Number.isFinite(x) ? x.toFixed(0) : '—').padStart(6);
const medians = (rs) => ({
  navigation: median(rs.map((r) => r.navigation)),
  firstPaint: median(rs.map((r) => r.firstPaint)),
  batchPaint: median(rs.map((r) => r.batchPaint)),
  windowShown: median(rs.map((r) => r.windowShown)),
  screen: median(rs.map((r) => r.screen)),
  lag: median(rs.map((r) => r.screen - r.batchPaint)),
  gap: median(rs.map((r) => r.screen - r.firstPaint)),
});
function table(title, rs) {
  console.log(title);
  console.log('run  page request  first paint  mark  window on screen  batch on screen  screen after mark  (ms from process start)');
  const row = (label, r) => console.log(`${label.padStart(6)}  ${f(r.navigation)}      ${f(r.firstPaint)}  ${f(r.batchPaint)}  ${f(r.windowShown)}           ${f(r.screen)}           ${f(r.lag ?? r.screen - r.batchPaint)}`);
  for (const r of rs) row(String(r.run), r);
  const m = medians(rs);
  row('median', m);
  console.log('');
  return m;
}
const m = table('the app (compositing as it chooses here: off)', rows);
const p = table('peer: MiniBrowser opening the same screen saved as a static page (compositing off)', peerRows);
console.log(`process start -> batch on the screen: median ${m.screen.toFixed(0)} ms over ${RUNS} runs; peer ${p.screen.toFixed(0)} ms`);
console.log(`the page's mark "batch-screen-painted" comes a median ${m.lag.toFixed(0)} ms before the screen shows the batch`);
console.log(`batch on the screen after first contentful paint: median ${m.gap.toFixed(0)} ms`);
const peerName = 'MiniBrowser opening the same screen as a static page';
verdicts.figure({ what: `process start to the batch on the screen, median of ${RUNS}`, ours: m.screen, unit: 'ms', max: TARGET_MS, peer: p.screen, peerName });
verdicts.figure({ what: `the batch on the screen after the first contentful paint, median of ${RUNS}`, ours: m.gap, unit: 'ms', max: GAP_TARGET_MS });
if (process.env.KELVRA_BENCH_JSON) {
  fs.writeFileSync(process.env.KELVRA_BENCH_JSON, JSON.stringify({ rows, peerRows, median: m, peerMedian: p }));
}
verdicts.finish();
