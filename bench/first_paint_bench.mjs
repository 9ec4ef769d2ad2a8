// Time from process start to the first painted frame of the loaded batch in
// the real window, and how long after the page's first contentful paint it
// comes (target: at most 150 ms): the app is started on a manifest of three JPEG scans
// (as the plug-in starts it), a wrapper writes the wall clock just before it
// execs the app, and the page marks the frame that shows the batch's
// workflow step ("batch-screen-painted"). Run by first_paint_bench.sh under
// Xvfb. Each run has a fresh HOME.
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

const RUNS = Number(process.env.KELVRA_BENCH_RUNS || 7);
const TARGET_MS = 1500;
const GAP_TARGET_MS = 150;

const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-paint-bench-'));
const photos = makeJpegs(path.join(shared, 'scans'), 3);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function once(i, extraEnv = {}) {
  const home = makeHome();
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'),
    { photos, lockFile: path.join(home, 'batch', 'manifest.json.lock') });
  const startFile = path.join(home, 'started-ns');
  const wrapper = path.join(home, 'timed-app');
  fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${startFile}"\nexec "${appBinary}" "$@"\n`);
  fs.chmodSync(wrapper, 0o755);
  const app = await startApp({ home, binary: wrapper, args: ['-m', manifest], env: extraEnv });
  try {
    const t = await until('the batch paint mark', () => app.driver.executeScript(`
      const mark = performance.getEntriesByName('batch-screen-painted')[0];
      if (!mark) return null;
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return { origin: performance.timeOrigin, batch: mark.startTime, fcp: fcp ? fcp.startTime : null };`), 20000, 5);
    const started = Number(BigInt(fs.readFileSync(startFile, 'utf8').trim()) / 1000n) / 1000;
    const row = {
      run: i + 1,
      navigation: t.origin - started,
      firstPaint: t.fcp === null ? NaN : t.origin + t.fcp - started,
      batchPaint: t.origin + t.batch - started,
    };
    return row;
  } finally {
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

const f = (x) => x.toFixed(0).padStart(6);
const medians = (rs) => ({
  navigation: median(rs.map((r) => r.navigation)),
  firstPaint: median(rs.map((r) => r.firstPaint)),
  batchPaint: median(rs.map((r) => r.batchPaint)),
  gap: median(rs.map((r) => r.batchPaint - r.firstPaint)),
});
function table(title, rs) {
  console.log(title);
  console.log('run  page request (ms)  first paint (ms)  batch painted (ms)  batch after first paint (ms)');
  for (const r of rs) {
    console.log(`${String(r.run).padStart(3)}  ${f(r.navigation)}            ${f(r.firstPaint)}            ${f(r.batchPaint)}              ${f(r.batchPaint - r.firstPaint)}`);
  }
  const m = medians(rs);
  console.log(`median  ${f(m.navigation)}            ${f(m.firstPaint)}            ${f(m.batchPaint)}              ${f(m.gap)}\n`);
  return m;
}
const m = table('default (accelerated compositing)', rows);
const p = table('peer: WEBKIT_DISABLE_COMPOSITING_MODE=1', peerRows);
console.log(`process start -> batch painted: median ${m.batchPaint.toFixed(0)} ms over ${RUNS} runs `
  + `(target <= ${TARGET_MS} ms: ${(m.batchPaint / TARGET_MS).toFixed(2)} of it); `
  + `peer without compositing ${p.batchPaint.toFixed(0)} ms; ratio ${(m.batchPaint / p.batchPaint).toFixed(2)} x the peer`);
console.log(`batch painted after first contentful paint: median ${m.gap.toFixed(0)} ms `
  + `(target <= ${GAP_TARGET_MS} ms); peer ${p.gap.toFixed(0)} ms`);
if (process.env.KELVRA_BENCH_JSON) {
  fs.writeFileSync(process.env.KELVRA_BENCH_JSON, JSON.stringify({ rows, peerRows, median: m, peerMedian: p }));
}
