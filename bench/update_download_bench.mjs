// A 200 MB installer from the stand-in service on 127.0.0.1, downloaded and
// verified through the update notice in the real window (click "Download"
// to "Open installer", timed in the page, with the page thread's longest
// stall recorded, and the same stall measured while idle as the floor), against `download_update` through build/kelvra-bridge in the
// same run. Targets (bench/targets.mjs): the window within 1.10 x the
// bridge, no stall of the page's thread over 100 ms (the idle floor beside
// it). KELVRA_BENCH_MB (default 200) and KELVRA_BENCH_RUNS (default 5) make
// a short run. Run through bench/update_download_bench.sh.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { buildDir, makeHome, startApp } from '../tests/e2e/lib/app.js';
import { until } from '../tests/e2e/lib/batch.js';
import { dataDir } from '../tests/e2e/lib/accounts.js';
import { startService } from '../tests/e2e/lib/service.js';
import { targets } from './targets.mjs';

const MB = Number(process.env.KELVRA_BENCH_MB || 200);
const RUNS = Number(process.env.KELVRA_BENCH_RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const verdicts = targets();

const svc = await startService();
const bytes = crypto.randomBytes(MB * 1024 * 1024);
const sha = svc.addFile('/dl/installer.dmg', bytes);
const release = (name) => ({
  success: true,
  update_available: true,
  latest: { version: '0.2.0', download_url: `${svc.base}/dl/installer.dmg`, filename: name, size: bytes.length, sha256: sha },
});

// ---- Peer: download_update through the headless bridge ----
async function bridgeRuns() {
  const home = makeHome();
  const child = spawn(path.join(buildDir, 'kelvra-bridge'), [], {
    env: { ...process.env, HOME: home, KELVRA_API_BASE: svc.base },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const replies = new Map();
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    // The debug log's lines go to standard output as well.
    if (!line.startsWith('{"')) return;
    const msg = JSON.parse(line);
    if (msg.id !== undefined) replies.get(msg.id)?.(msg);
  });
  const times = [];
  for (let i = 1; i <= RUNS; i += 1) {
    const reply = new Promise((resolve) => replies.set(i, resolve));
    const t0 = performance.now();
    child.stdin.write(
      `${JSON.stringify({ id: i, cmd: 'download_update', args: { url: `${svc.base}/dl/installer.dmg`, filename: `bridge-${i}.dmg`, sha256: sha } })}\n`,
    );
    const r = await reply;
    times.push(performance.now() - t0);
    if (!r.ok) throw new Error(`bridge download failed: ${r.error}`);
    fs.rmSync(r.value);
  }
  child.stdin.end();
  await new Promise((r) => child.once('exit', r));
  return times;
}

// ---- The window: the notice's download, timed in the page ----

// A page that has just loaded is still busy with its start-up (the settings
// screen's ExifTool check, the first paints); the download is timed after it.
const settle = () => new Promise((r) => setTimeout(r, 2000));
async function windowRuns() {
  const home = makeHome();
  const manifest = path.join(home, 'manifest.json');
  fs.writeFileSync(manifest, JSON.stringify({ timestamp: '2026-12-16T10:00:00Z', photos: [], mode: 'settings' }));
  fs.mkdirSync(dataDir(home), { recursive: true });
  svc.setUpdateReply(release('window-1.dmg'));
  const app = await startApp({ home, args: ['-m', manifest], env: { KELVRA_API_BASE: svc.base } });
  const times = [];
  const frames = [];
  const invoked = [];
  let idle = 0;
  try {
    await app.ready();
    await until('the first notice', () => app.driver.executeScript("return !!document.querySelector('.update-banner')"), 20000);
    await settle();
    // The floor: the longest stall of the same timer over a second of nothing.
    idle = await app.run(`
      const gaps = [];
      let last = performance.now();
      const beat = setInterval(() => { const t = performance.now(); gaps.push(t - last); last = t; }, 10);
      setTimeout(() => { clearInterval(beat); done(Math.max(...gaps)); }, 1000);`);
    for (let i = 1; i <= RUNS; i += 1) {
      if (i > 1) {
        svc.setUpdateReply(release(`window-${i}.dmg`));
        await app.driver.executeScript('window.__oldPage = true; location.reload();');
      }
      await until(
        'the notice of a fresh page',
        () =>
          app.driver
            .executeScript(
              "return !window.__oldPage && [...document.querySelectorAll('.update-banner button')].some((b) => b.textContent === 'Download');",
            )
            .catch(() => false),
        20000,
      );
      await settle();
      const r = await app.run(`
        // The page thread's stalls: a 10 ms timer's late arrivals. Under Xvfb
        // without a compositor clock animation frames come only on paints, so
        // the timer is what shows whether the page could have drawn a frame.
        const gaps = [];
        let last = performance.now();
        const beat = setInterval(() => { const t = performance.now(); gaps.push(t - last); last = t; }, 10);
        const ready = () => [...document.querySelectorAll('.update-banner button')].some((b) => b.textContent === 'Open installer');
        const failed = () => document.querySelector('.update-banner__error');
        const t0 = performance.now();
        [...document.querySelectorAll('.update-banner button')].find((b) => b.textContent === 'Download').click();
        const obs = new MutationObserver(() => {
          if (ready() || failed()) {
            const ms = performance.now() - t0;
            clearInterval(beat);
            obs.disconnect();
            done({ ms, error: failed() ? failed().textContent : null, maxGap: Math.max(...gaps), frames: gaps.length });
          }
        });
        obs.observe(document.body, { subtree: true, childList: true, characterData: true });`);
      if (r.error) throw new Error(`window download failed: ${r.error}`);
      times.push(r.ms);
      frames.push(r.maxGap);
      fs.rmSync(path.join(home, 'Downloads', `window-${i}.dmg`));
      // The same download invoked from the page without the notice: what the
      // window's process costs apart from the notice's events and drawing.
      const bare = await app.run(`
        const t0 = performance.now();
        window.__KELVRA__.invoke('download_update', { url: arguments[0], filename: arguments[1], sha256: arguments[2] })
          .then((p) => done({ ms: performance.now() - t0, path: p }), (e) => done({ error: String(e) }));`,
        `${svc.base}/dl/installer.dmg`, `bare-${i}.dmg`, sha);
      if (bare.error) throw new Error(`bare download failed: ${bare.error}`);
      invoked.push(bare.ms);
      fs.rmSync(bare.path);
    }
  } finally {
    await app.stop();
  }
  return { times, frames, idle, invoked };
}

try {
  // Alternate so that neither side always runs on a warmer cache.
  const peer = await bridgeRuns();
  const win = await windowRuns();
  const peer2 = await bridgeRuns();
  const bridge = [...peer, ...peer2];
  const mb = bytes.length / 1048576;
  const f = (x) => x.toFixed(0);
  const ratio = median(win.times) / median(bridge);
  console.log(`Update download of ${mb} MB from the stand-in on 127.0.0.1, verified by SHA-256, ${RUNS} runs each:`);
  console.log(`  kelvra-bridge download_update: median ${f(median(bridge))} ms (${(mb / (median(bridge) / 1000)).toFixed(0)} MB/s); runs ${bridge.map(f).join(', ')}`);
  console.log(`  window, the notice's Download:  median ${f(median(win.times))} ms; runs ${win.times.map(f).join(', ')}`);
  console.log(`  window, download_update invoked from the page without the notice: median ${f(median(win.invoked))} ms; runs ${win.invoked.map(f).join(', ')}`);
  console.log(`  window / bridge: ${ratio.toFixed(3)}`);
  console.log(`  longest frame during the downloads: ${Math.max(...win.frames).toFixed(0)} ms (per run ${win.frames.map(f).join(', ')}); idle floor ${f(win.idle)} ms`);
  console.log(`  load average at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  verdicts.ratio({ what: `a ${mb} MB update through the notice, "Download" to "Open installer", median of ${RUNS}`, ours: median(win.times), peer: median(bridge),
    peerName: 'download_update through kelvra-bridge', unit: 'ms', max: 1.1 });
  verdicts.figure({ what: 'the page thread\'s longest stall during the downloads', ours: Math.max(...win.frames), unit: 'ms', max: 100,
    peer: win.idle, peerName: 'the same timer on the idle page' });
} finally {
  await svc.stop();
}
verdicts.finish();
