// Time from process start to the first painted frame of the loaded batch in
// the real window, and how long after the page's first contentful paint it
// comes (target: at most 150 ms): the app is started on a manifest of three JPEG scans
// (as the plug-in starts it), a wrapper writes the wall clock just before it
// execs the app, and the page marks the frame that shows the batch's
// workflow step ("batch-screen-painted"). That mark is set in the web
// process, ahead of the compositor, so the bench also reads the screen: the
// window's pixels (Xvfb's screen file, sampled every 2 ms from before the app
// starts) and takes the time of their last change, once they have been still
// for 1.5 s, as the batch painted. Run by first_paint_bench.sh under Xvfb.
// Each run has a fresh HOME.
//
// Peer in the same run: the same app with WebKit's accelerated compositing
// switched off (WEBKIT_DISABLE_COMPOSITING_MODE=1). Under Xvfb there is no
// GPU, so the default path composites through software GL; the peer shows
// what that costs. Runs of the two alternate so that load on the machine
// falls on both alike.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, makeHome, startApp } from '../tests/e2e/lib/app.js';
import { makeJpegs, until, writeManifest } from '../tests/e2e/lib/batch.js';
import { steadyCursor } from './frames.mjs';
import { findViewport, screenLayout, watchRegion } from './screen.mjs';

const RUNS = Number(process.env.KELVRA_BENCH_RUNS || 7);
const TARGET_MS = 1500;
const GAP_TARGET_MS = 150;

const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-paint-bench-'));
const photos = makeJpegs(path.join(shared, 'scans'), 3);

const layout = screenLayout();
let viewport = null;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function once(i, extraEnv = {}) {
  const home = steadyCursor(makeHome());
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'),
    { photos, lockFile: path.join(home, 'batch', 'manifest.json.lock') });
  const startFile = path.join(home, 'started-ns');
  const wrapper = path.join(home, 'timed-app');
  fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${startFile}"\nexec "${appBinary}" "$@"\n`);
  fs.chmodSync(wrapper, 0o755);
  const watch = viewport ? watchRegion(layout, viewport, viewport.rect) : null;
  const app = await startApp({ home, binary: wrapper, args: ['-m', manifest], env: extraEnv });
  try {
    const t = await until('the batch paint mark', () => app.driver.executeScript(`
      const mark = performance.getEntriesByName('batch-screen-painted')[0];
      if (!mark) return null;
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return { origin: performance.timeOrigin, batch: mark.startTime, fcp: fcp ? fcp.startTime : null };`), 180000, 5);
    const started = Number(BigInt(fs.readFileSync(startFile, 'utf8').trim()) / 1000n) / 1000;
    let shown = NaN;
    let windowShown = NaN;
    if (watch) {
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
      if (changes.length > 1) {
        windowShown = changes[1].t - started;
        shown = changes[changes.length - 1].t - started;
      }
    } else {
      viewport = await findViewport(app, layout);
      // Less the strip at the right edge, where an overlay scroll bar may fade.
      viewport.rect = await app.driver.executeScript('return { x: 0, y: 0, width: window.innerWidth - 16, height: window.innerHeight };');
    }
    const row = {
      run: i + 1,
      navigation: t.origin - started,
      firstPaint: t.fcp === null ? NaN : t.origin + t.fcp - started,
      batchPaint: t.origin + t.batch - started,
      windowShown,
      screen: shown,
    };
    return row;
  } finally {
    if (watch) await watch.stop();
    await app.stop();
    // WebKit's helpers may still be writing their caches for a moment.
    try { fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch { /* left in /tmp */ }
  }
}

const PEER_ENV = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
const rows = [];
const peerRows = [];
await once(-1); // warm the file and font caches; not counted
for (let i = 0; i < RUNS; i += 1) {
  rows.push(await once(i));
  peerRows.push(await once(i, PEER_ENV));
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
const m = table('default (accelerated compositing)', rows);
const p = table('peer: WEBKIT_DISABLE_COMPOSITING_MODE=1', peerRows);
console.log(`process start -> batch on the screen: median ${m.screen.toFixed(0)} ms over ${RUNS} runs `
  + `(target <= ${TARGET_MS} ms: ${(m.screen / TARGET_MS).toFixed(2)} of it); `
  + `peer without compositing ${p.screen.toFixed(0)} ms; ratio ${(m.screen / p.screen).toFixed(2)} x the peer`);
console.log(`the page's mark "batch-screen-painted" comes a median ${m.lag.toFixed(0)} ms before the screen shows the batch (peer ${p.lag.toFixed(0)} ms)`);
console.log(`batch on the screen after first contentful paint: median ${m.gap.toFixed(0)} ms `
  + `(target <= ${GAP_TARGET_MS} ms); peer ${p.gap.toFixed(0)} ms`);
if (process.env.KELVRA_BENCH_JSON) {
  fs.writeFileSync(process.env.KELVRA_BENCH_JSON, JSON.stringify({ rows, peerRows, median: m, peerMedian: p }));
}
