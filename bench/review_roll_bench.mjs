// The review with big rolls, in the real window: for each roll size (1,000,
// 10,000 and 100,000 photos by default) the time from entering the review to
// the frame after its screen is there, then the time each click takes to its
// drawn answer (the date modes, the Assign Dates screen, a tile, a
// shift-click range, Assign, Done), the longest spell the page could not draw
// while all that ran, and the web process's memory. The clicks are the
// pointer's (WebDriver), timed in the page from the click event to the frame
// after its change was drawn. Peer in the same run and the same window: the
// same click on a bare button of the page that only changes its own text,
// which is what no click can beat there.
//
// Two ways into the review, each with a fresh app (KELVRA_BENCH_ROUTES):
//   - "test": the page's test route hands the root the three steps' results;
//   - "lenses": as a person goes, through the film and camera steps (one
//     stored preset each), "Single Lens" with its form typed in, and the
//     pointer's click on "Apply to All N Frames →", timed from that click;
//   - "frames": the test route with what the frame selector's "Continue →"
//     hands on, a lens for each frame.
// Once the review shows, the page is watched for KELVRA_BENCH_WATCH_S
// seconds (20 by default) before the first click: its longest spell without
// a frame, and the slowest of WebDriver's scripts that do nothing (each a
// task the page must get to), sent one after another. The same watch of the
// window idle on its first screen, before the way into the review, is the
// floor beside it: what the load alone does to the page's frames.
//
// Targets (bench/targets.mjs): by every way in, no frame gap over 200 ms once
// the review shows (the idle window's beside it); at 1,000 photos the clicks'
// median and "Assign dates →" within 2 x the bare button, at 100,000 the
// clicks' median within 3 x; at 10,000 every click within 200 ms and the web
// process under 1 GB; at 100,000 the review open within 5 s (the same way in
// with the run's smallest roll beside it).
// A short run for a check: KELVRA_BENCH_SIZES=1000 KELVRA_BENCH_ROUTES=test
// KELVRA_BENCH_WATCH_S=2.
// Run through bench/review_roll_bench.sh.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { makeHome } from '../tests/e2e/lib/app.js';
import { makeJpegs, startRecorded, waitForElement, writeManifest } from '../tests/e2e/lib/batch.js';
import { toSingleLensForm } from '../tests/e2e/lib/lenses.js';
import { clickElement, findElement } from '../tests/e2e/lib/pointer.js';
import { CAMERA, FILM, ZEISS, singleLens } from '../tests/e2e/lib/review.js';
import { targets } from './targets.mjs';

const SIZES = (process.env.KELVRA_BENCH_SIZES || '1000,10000,100000').split(',').map(Number);
const ROUTES = (process.env.KELVRA_BENCH_ROUTES || 'test,lenses,frames').split(',');
const WATCH_S = Number(process.env.KELVRA_BENCH_WATCH_S || 20);
const GAP_MS = 200;
const CLICK_MS = 200;
const OPEN_MS = 5000;
const MEMORY_GB = 1;
const verdicts = targets();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// In the page: every click is timed from its event to the task after the
// next frame (the frame that shows its answer); the frame gaps are watched
// throughout.
const PROBE = `
  window.__bench = { clicks: [], splits: [], longestGap: 0, lastClick: 0 };
  // The click's own script ends when the event has bubbled to the window
  // (the page's handlers and the render they set off have run by then).
  // Its first listener (the window's, capturing) shows how long the event
  // waited for the page to get to it: the rest is the page's own handlers.
  let scriptEnd = 0;
  let dispatched = 0;
  window.addEventListener('click', () => { dispatched = performance.now(); }, true);
  window.addEventListener('click', () => { scriptEnd = performance.now(); });
  document.addEventListener('click', (e) => {
    const t0 = e.timeStamp;
    window.__bench.lastClick = t0;
    requestAnimationFrame(() => {
      const frame = performance.now();
      setTimeout(() => {
        const end = performance.now();
        window.__bench.clicks.push(end - t0);
        window.__bench.splits.push({ script: scriptEnd - t0, queued: dispatched - t0, wait: frame - scriptEnd, draw: end - frame });
      }, 0);
    });
  }, true);
  let last = performance.now();
  const tick = (t) => {
    window.__bench.longestGap = Math.max(window.__bench.longestGap, t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const peer = document.createElement('button');
  peer.id = 'bench-peer';
  peer.textContent = 'peer 0';
  peer.style.cssText = 'position:fixed;left:0;bottom:0;z-index:99999;font-size:10px';
  peer.addEventListener('click', () => { peer.textContent = 'peer ' + (Number(peer.textContent.slice(5)) + 1); });
  document.body.appendChild(peer);`;

function webProcessMemory(app) {
  const web = app.processes().filter((p) => p.comm.startsWith('WebKitWebProc'));
  const kb = (pid, key) => Number((fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${key}:\\s+(\\d+)`)) ?? [0, 0])[1]);
  return {
    rss: web.reduce((n, p) => n + kb(p.pid, 'VmRSS'), 0) / 1024 / 1024,
    peak: web.reduce((n, p) => n + kb(p.pid, 'VmHWM'), 0) / 1024 / 1024,
  };
}

async function timedClick(app, el, { shift = false } = {}) {
  const before = await app.driver.executeScript('return window.__bench.clicks.length;');
  if (shift) {
    await app.driver.actions().keyDown(Key.SHIFT).move({ origin: el }).click().keyUp(Key.SHIFT).perform();
  } else {
    await clickElement(app, el);
  }
  // The answer is timed in the page; here only wait for it to be recorded.
  for (let i = 0; i < 6000; i += 1) {
    const [clicks, splits] = await app.driver.executeScript('return [window.__bench.clicks, window.__bench.splits];');
    if (clicks.length > before) return { ms: clicks[before], split: splits[before] };
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('a click was never answered');
}

const find = (app, css) => app.driver.findElement(By.css(css));

// Watches for the review's screen from now on: `window.__bench.shown` is
// the time of the task after the frame that first had it.
const ARM_REVIEW_SHOWN = `
  window.__bench.shown = null;
  const check = () => {
    if (document.querySelector('#review-apply-button')) requestAnimationFrame(() => setTimeout(() => { window.__bench.shown = performance.now(); }, 0));
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

async function reviewShown(app) {
  for (;;) {
    const shown = await app.driver.executeScript('return window.__bench.shown;');
    if (shown !== null) return shown;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The test route: the three steps' results handed to the root.
async function openByTestRoute(app) {
  await app.driver.executeScript(ARM_REVIEW_SHOWN);
  const t0 = await app.driver.executeScript(`
    const t0 = performance.now();
    window.__KELVRA_TEST__.enterReview(arguments[0], arguments[1], arguments[2]);
    return t0;`, FILM, CAMERA, singleLens(ZEISS));
  return (await reviewShown(app)) - t0;
}

// The frame selector's hand-over: every frame given a lens of its own
// record, as "Continue →" hands them to the root (built in the page: a roll's
// worth of records is more than a WebDriver call should carry).
async function openWithFrameLenses(app, n) {
  await app.driver.executeScript(ARM_REVIEW_SHOWN);
  const t0 = await app.driver.executeScript(`
    const lens = { id: 'lens-zeiss', name: 'Zeiss', lens_name: 'Zeiss', manufacturer: 'Zeiss', focalMin: '50', focalMax: '50', apertureMax: '1.8' };
    const lensAssignments = {};
    for (let i = 0; i < arguments[2]; i += 1) lensAssignments[String(i)] = { ...lens };
    const t0 = performance.now();
    window.__KELVRA_TEST__.enterReview(arguments[0], arguments[1], { mode: 'multiple', availableLenses: [lens], lensAssignments });
    return t0;`, FILM, CAMERA, n);
  return (await reviewShown(app)) - t0;
}

// As a person goes: the film and camera steps, "Single Lens", its form, and
// "Apply to All", timed from its click event.
async function openThroughLenses(app, n) {
  await toSingleLensForm(app);
  const apply = await findElement(app, 'button', `Apply to All ${n} Frames →`);
  if (!apply) throw new Error(`no "Apply to All ${n} Frames →" button`);
  await app.driver.executeScript(ARM_REVIEW_SHOWN);
  await clickElement(app, apply);
  const shown = await reviewShown(app);
  return shown - (await app.driver.executeScript('return window.__bench.lastClick;'));
}

// The page after the review shows: its longest spell without a frame, and
// the slowest of empty WebDriver scripts sent one after another, for `seconds`.
async function watchPage(app, seconds) {
  await app.driver.executeScript('window.__bench.longestGap = 0;');
  let slowest = 0;
  let calls = 0;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const t = Date.now();
    await app.driver.executeScript('return 1;');
    slowest = Math.max(slowest, Date.now() - t);
    calls += 1;
    await new Promise((r) => setTimeout(r, 50));
  }
  const gap = await app.driver.executeScript('return window.__bench.longestGap;');
  return { gap, slowest, calls };
}

async function rollRun(n, route) {
  const home = makeHome();
  const dir = path.join(home, 'roll');
  const [first] = makeJpegs(dir, 1);
  const photos = [first];
  // A file takes at most 65,000 links (ext4): a fresh copy every 60,000.
  let source = first;
  for (let i = 2; i <= n; i += 1) {
    const p = path.join(dir, `frame-${i}.jpg`);
    if (i % 60000 === 0) {
      fs.copyFileSync(first, p);
      source = p;
    } else {
      fs.linkSync(source, p);
    }
    photos.push(p);
  }
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  try {
    await app.driver.manage().setTimeouts({ script: 900000 });
    await waitForElement(app, '#method-step', 900000);
    await app.driver.executeScript(PROBE);
    // The floor for the gaps: the same window, idle on the batch's first
    // screen, watched as long with the same load around it.
    const idle = await watchPage(app, WATCH_S);
    const open = { lenses: openThroughLenses, frames: openWithFrameLenses, test: openByTestRoute }[route];
    if (!open) throw new Error(`no route ${route}: test, lenses or frames`);
    const openMs = await open(app, n);
    const watch = await watchPage(app, WATCH_S);
    await app.driver.executeScript('window.__bench.longestGap = 0;');

    const clicks = {};
    const splits = {};
    const peers = [];
    const peerSplits = [];
    const peer = () => find(app, '#bench-peer');
    const step = async (name, el, opts) => {
      const p = await timedClick(app, await peer());
      peers.push(p.ms);
      peerSplits.push(p.split);
      const { ms, split } = await timedClick(app, el, opts);
      clicks[name] = ms;
      splits[name] = split;
    };
    await step('Custom Date', await find(app, '[data-mode="custom_date"]'));
    await step('Per Frame', await find(app, '[data-mode="per_frame"]'));
    await step('Today', await find(app, '[data-mode="today"]'));
    await step('Per Frame again', await find(app, '[data-mode="per_frame"]'));
    await step('Assign dates →', await find(app, '#review-assign-dates'));
    await waitForElement(app, '.frame-dates__tile[data-index="2"]');
    await step('tile 1', await find(app, '.frame-dates__tile[data-index="0"]'));
    await step('shift-click tile 3', await find(app, '.frame-dates__tile[data-index="2"]'), { shift: true });
    await step('Select all', await find(app, '#frame-dates-select-all'));
    await step('Assign', await find(app, '#frame-dates-assign'));
    await step('Done', await find(app, '#frame-dates-done'));
    await step('Date of Scan', await find(app, '[data-mode="file_creation"]'));
    await step('Custom Date again', await find(app, '[data-mode="custom_date"]'));
    const gap = await app.driver.executeScript('return window.__bench.longestGap;');
    const memory = webProcessMemory(app);
    return { n, route, openMs, idle, watch, clicks, splits, peers, peerSplits, gap, memory };
  } catch (error) {
    // What the window showed, for a run that could not go on.
    const shown = await app.driver.executeScript('return document.body.innerText.slice(0, 400);').catch(() => '(no answer)');
    console.log(`${n} photos, ${route}: stopped (${error.name}); the window showed: ${JSON.stringify(shown)}`);
    throw error;
  } finally {
    await app.stop();
  }
}

const MODE_CLICKS = ['Custom Date', 'Per Frame', 'Today', 'Per Frame again', 'Date of Scan', 'Custom Date again'];
const results = [];
for (const route of ROUTES) for (const n of SIZES) {
  const r = await rollRun(n, route);
  results.push(r);
  const worst = Math.max(...Object.values(r.clicks));
  const w = r.watch;
  const way = { lenses: 'through "Single Lens" and "Apply to All"', frames: 'with a lens for each frame (the frame selector\'s hand-over)', test: 'by the test route' }[route];
  console.log(`${n} photos, ${way}: review open ${r.openMs.toFixed(0)} ms;` +
    ` the ${WATCH_S} s after it: longest frame gap ${w.gap.toFixed(0)} ms, slowest empty script ${w.slowest} ms (${w.calls} sent),` +
    ` the same window idle before it: longest frame gap ${r.idle.gap.toFixed(0)} ms, slowest empty script ${r.idle.slowest} ms`);
  console.log(`  clicks median ${median(Object.values(r.clicks)).toFixed(0)} ms,` +
    ` slowest ${worst.toFixed(0)} ms (bare-button peer median ${median(r.peers).toFixed(0)} ms);` +
    ` longest frame gap ${r.gap.toFixed(0)} ms; web process ${r.memory.rss.toFixed(2)} GB (peak ${r.memory.peak.toFixed(2)} GB)`);
  for (const [name, ms] of Object.entries(r.clicks)) {
    const s = r.splits[name];
    console.log(`    ${name}: ${ms.toFixed(0)} ms (script ${s.script.toFixed(0)}, of it waiting for the page ${s.queued.toFixed(0)};` +
      ` to the frame ${s.wait.toFixed(0)}, drawing ${s.draw.toFixed(0)})`);
  }
  const part = (list, key) => median(list.map((x) => x[key])).toFixed(0);
  console.log(`    bare button, medians: script ${part(r.peerSplits, 'script')} (waiting ${part(r.peerSplits, 'queued')}), to the frame ${part(r.peerSplits, 'wait')}, drawing ${part(r.peerSplits, 'draw')}`);
  // What no script can take off: the web view drawing the screen a date mode leaves.
  const modeSplits = MODE_CLICKS.map((name) => r.splits[name]);
  const modeDraw = median(modeSplits.map((x) => x.draw));
  console.log(`    date modes, drawing alone: median ${modeDraw.toFixed(0)} ms = ${(modeDraw / median(r.peers)).toFixed(2)} × the bare button's whole click` +
    ` (script ${part(modeSplits, 'script')} ms)`);
}
const base = results[0];
console.log('growth against the smallest roll (roll size ratio: open time ratio, slowest click ratio):');
for (const r of results.slice(1)) {
  if (r.route !== base.route) continue;
  const worst = (x) => Math.max(...Object.values(x.clicks));
  console.log(`  ${r.n / base.n} ×: open ${(r.openMs / base.openMs).toFixed(2)} ×, slowest click ${(worst(r) / worst(base)).toFixed(2)} ×`);
}
// Against the bare button of the same run: the clicks on the review's own
// screen and the Assign Dates screen, and "Assign dates →" (a new screen) apart.
const ASSIGN = 'Assign dates →';
for (const r of results) {
  const peer = median(r.peers);
  const others = Object.entries(r.clicks).filter(([name]) => name !== ASSIGN).map(([, ms]) => ms);
  const clicks = median(others);
  console.log(`  ${r.n} photos (${r.route}): clicks median ${clicks.toFixed(0)} ms = ${(clicks / peer).toFixed(2)} × the bare button's ${peer.toFixed(0)} ms,` +
    ` slowest ${Math.max(...others).toFixed(0)} ms = ${(Math.max(...others) / peer).toFixed(2)} ×`);
  const assign = r.clicks[ASSIGN];
  console.log(`  ${r.n} photos (${r.route}): "${ASSIGN}" ${assign.toFixed(0)} ms = ${(assign / peer).toFixed(2)} × the bare button`);
}
// The targets, each beside its peer of the same run.
const BARE = 'the bare button, median';
for (const r of results) {
  const at = `${r.n} photos (${r.route})`;
  verdicts.figure({ what: `${at}, the longest frame gap in the ${WATCH_S} s after the review shows`, ours: r.watch.gap, unit: 'ms', max: GAP_MS,
    peer: r.idle.gap, peerName: 'the same window idle on its first screen' });
  const peer = median(r.peers);
  const clicks = median(Object.entries(r.clicks).filter(([name]) => name !== ASSIGN).map(([, ms]) => ms));
  if (r.n === 1000 || r.n === 100000) {
    verdicts.ratio({ what: `${at}, clicks on the review and Assign Dates screens, median`, ours: clicks, peer, peerName: BARE, unit: 'ms', max: r.n === 1000 ? 2 : 3 });
  }
  if (r.n === 1000) verdicts.ratio({ what: `${at}, "${ASSIGN}"`, ours: r.clicks[ASSIGN], peer, peerName: BARE, unit: 'ms', max: 2 });
  if (r.n >= 10000 && r.n < 100000) {
    verdicts.figure({ what: `${at}, the slowest click`, ours: Math.max(...Object.values(r.clicks)), unit: 'ms', max: CLICK_MS,
      peer: Math.max(...r.peers), peerName: 'the bare button, slowest' });
    verdicts.figure({ what: `${at}, the web process's peak`, ours: r.memory.peak, unit: 'GB', max: MEMORY_GB });
  }
  if (r.n >= 100000) {
    const smallest = results.filter((x) => x.route === r.route && x.n < r.n).sort((a, b) => a.n - b.n)[0];
    verdicts.figure({ what: `${at}, entering the review to its screen drawn`, ours: r.openMs, unit: 'ms', max: OPEN_MS,
      ...(smallest ? { peer: smallest.openMs, peerName: `the same way in with ${smallest.n} photos` } : {}) });
  }
}
verdicts.finish();
