// A 36-photo apply run: from the click on "Apply Metadata →" to the
// completion panel drawn with the run over (its results.json written: the
// page's write_results answered, "← Back" usable again) in the real window,
// against the same 36 write_metadata calls (one at a time, with the metadata
// objects the window sent) and one write_results sent through kelvra-bridge,
// timed to write_results' reply: the same end point. Rounds alternate between the two
// on fresh copies of the same JPEGs: 24 MP scans (6000 × 4000), or small
// ones with KELVRA_BENCH_SMALL=1. Compositing is as the app ships it. Each
// timed run starts once the app's and the bridge's processes are idle (the
// page takes in the review's thumbnails after the back end has logged them,
// and animates the completion panel after a run: either would otherwise fall
// into the other side's time).
//
// Besides the times it reports the CPU time the web process spent during the
// window's runs (its compositor and rasteriser threads are in it) and the
// load average, and for each side what its ExifTool got: the time per photo
// the back end logs ("Photo N processed"), ExifTool's CPU seconds (user and
// system), the seconds it stood ready to run but waiting for a core, its
// sleeps and preemptions, niceness, policy, allowed cores and scheduling
// group; the threads of the app or the bridge that ran meanwhile; every
// other process of ExifTool's scheduling group that used CPU meanwhile (the
// kernel shares the CPU between sessions before it shares it within one: a
// build started from the bench's own shell shows up there, and should not);
// and the image tool runs seen during the window's run.
// Target: the window within 1.05 × the bridge, or 1.15 × when the bench is
// told the machine is loaded (KELVRA_BENCH_STRESS, with which bench/load.sh
// runs stress-ng beside the bench; bench/targets.mjs), never by the load
// average.
//
// KELVRA_BENCH_ROUNDS: rounds (default 9; single rounds on a shared machine
// spread by tens of percent).
// KELVRA_BENCH_ORDER: "window-first" (each round the window, then the
// bridge), "bridge-first", or "alternate" (the default: the side that goes
// first changes every round).
// KELVRA_BENCH_STRESS=N: `stress-ng --cpu N` beside the whole bench, in a
// session of its own (bench/load.sh, through the bench's script), to take the
// loaded figures on a machine that is otherwise quiet.
// Run through bench/review_apply_bench.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { startBridge } from '../tests/e2e/lib/bridge.js';
import { click, makeJpegs, startRecorded, until, writeManifest } from '../tests/e2e/lib/batch.js';
import { enterReview, FILM, CAMERA, ZEISS, singleLens } from '../tests/e2e/lib/review.js';
import { cpuByName, difference, environment, environmentDifference, groupSnapshot, sample, snapshot, threadSnapshot, threadsByName, treeOf } from './procstat.mjs';
import { targets, toldLoaded } from './targets.mjs';

const PHOTOS = Number(process.env.KELVRA_BENCH_PHOTOS || 36);
const ROUNDS = Number(process.env.KELVRA_BENCH_ROUNDS || 9);

const SMALL = process.env.KELVRA_BENCH_SMALL === '1';
const ORDER = process.env.KELVRA_BENCH_ORDER || 'alternate';
if (!['alternate', 'window-first', 'bridge-first'].includes(ORDER)) throw new Error(`KELVRA_BENCH_ORDER: ${ORDER}?`);
const STRESS = Number(process.env.KELVRA_BENCH_STRESS || 0);
const TARGET_LOADED = 1.15;
const TARGET_QUIET = 1.05;
const verdicts = targets();

// One 24 MP scan (a gradient with grain), copied: each copy is its own photo.
function makeScans(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  const v = (name) => path.join(dir, name);
  const vips = (...args) => execFileSync('vips', args);
  vips('xyz', v('xy.v'), '6000', '4000');
  vips('extract_band', v('xy.v'), v('x.v'), '0');
  vips('gaussnoise', v('n.v'), '6000', '4000', '--sigma', '12', '--mean', '0');
  vips('add', v('x.v'), v('n.v'), v('s.v'));
  vips('linear', v('s.v'), v('g.v'), '0.04', '10');
  vips('bandjoin', `${v('g.v')} ${v('g.v')} ${v('g.v')}`, v('rgb.v'));
  vips('cast', v('rgb.v'), v('u.v'), 'uchar');
  const first = path.join(dir, 'scan-1.jpg');
  vips('jpegsave', v('u.v'), first, '--Q', '90');
  for (const f of ['xy.v', 'x.v', 'n.v', 's.v', 'g.v', 'rgb.v', 'u.v']) fs.rmSync(v(f));
  const files = [first];
  for (let i = 2; i <= count; i += 1) {
    const to = path.join(dir, `scan-${i}.jpg`);
    fs.copyFileSync(first, to);
    files.push(to);
  }
  return files;
}

// CPU seconds (user + system) of the app's web processes so far.
const TICK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
function webCpuSeconds(app) {
  return app.processes().filter((p) => p.comm.startsWith('WebKitWebProc')).reduce((sum, p) => {
    try {
      const f = fs.readFileSync(`/proc/${p.pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return sum + (Number(f[11]) + Number(f[12])) / TICK;
    } catch {
      return sum;
    }
  }, 0);
}

// The back end's own time per photo, from its log lines "Photo N processed (12.3ms)".
function photoTimes(text) {
  const unit = { s: 1000, ms: 1, 'µs': 1e-3, ns: 1e-6 };
  return [...text.matchAll(/\[PERF\] Photo \d+ processed \(([\d.]+)(s|ms|µs|ns)\)/g)].map((m) => Number(m[1]) * unit[m[2]]);
}

// A kelvra-bridge that stays up, its log lines kept (the per-photo times are in them).
function startLoggedBridge(home) {
  let log = '';
  const bridge = startBridge(home, { onLine: (line) => { log += `${line}\n`; } });
  return { ...bridge, log: () => log };
}

// Counts the image tool's runs among the app's children every 100 ms until
// stopped: the most at once and the samples that saw any. It reads the
// kernel's list of each thread's children rather than running ps: the watch
// itself must cost next to nothing, for it runs in the app's scheduling
// group, beside the ExifTool being measured.
function renderWatch(appPid) {
  let most = 0;
  let seen = 0;
  let samples = 0;
  const count = () => {
    let n = 0;
    for (const tid of fs.readdirSync(`/proc/${appPid}/task`)) {
      for (const kid of fs.readFileSync(`/proc/${appPid}/task/${tid}/children`, 'utf8').split(' ').filter(Boolean)) {
        try {
          if (fs.readFileSync(`/proc/${kid}/comm`, 'utf8').trim() === 'kelvra-sips') n += 1;
        } catch {
          // ended meanwhile
        }
      }
    }
    return n;
  };
  const timer = setInterval(() => {
    try {
      const n = count();
      most = Math.max(most, n);
      samples += 1;
      if (n > 0) seen += 1;
    } catch {
      // a thread ended under us
    }
  }, 100);
  return () => {
    clearInterval(timer);
    return { most, seen, samples };
  };
}

// Waits until the processes under `roots` have used less than a tenth of a
// core over half a second, so that a timed run does not start while the
// other side, or the page itself, is still busy: the web process takes in
// the review's thumbnails after the back end has logged them, and it
// animates the completion panel after a run. At most SETTLE_MS (a bound, not
// a measurement); resolves to the milliseconds it took.
const SETTLE_MS = 30000;
async function settle(roots) {
  const pids = treeOf(roots).map((p) => p.pid);
  const cpu = () => pids.reduce((sum, pid) => sum + (sample(pid)?.cpu ?? 0), 0);
  const t0 = performance.now();
  let last = cpu();
  for (;;) {
    await new Promise((r) => setTimeout(r, 500));
    const now = cpu();
    if (now - last < 0.05 || performance.now() - t0 > SETTLE_MS) return performance.now() - t0;
    last = now;
  }
}

const home = makeHome();
const source = SMALL ? makeJpegs(path.join(home, 'source'), PHOTOS) : makeScans(path.join(home, 'source'), PHOTOS);
const windowDir = path.join(home, 'window');
const bridgeDir = path.join(home, 'bridge');
const copyFresh = (dir) => {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return source.map((p) => {
    const to = path.join(dir, path.basename(p));
    fs.copyFileSync(p, to);
    return to;
  });
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const set = (xs) => [...xs].join('/');

const photos = copyFresh(windowDir);
const manifest = writeManifest(path.join(windowDir, 'manifest.json'), { photos, output_dir: path.join(windowDir, 'out') });
const app = await startRecorded({ home: makeHome(), args: ['-m', manifest] });
// The bridge, one request at a time, as the page sends them.
const bridge = startLoggedBridge(home);
const rounds = [];
const loads = [];
let envNote = null;
let metadataSent = null;

// The window's run: from the pointer's click to the completion panel.
async function windowRun(round) {
  // A fresh review screen for every round.
  if (round > 0) {
    await click(app, '#review-back-button');
    await enterReview(app, { fromStep: '#lenses-step-root' });
  }
  // The screen renders its thumbnails when it opens; a user looks at it
  // before pressing the button, so the run starts once they are done.
  const thumbnailsDone = new RegExp(`Generated \\d+/${PHOTOS} previews`, 'g');
  await until('the thumbnails', () => (app.output().match(thumbnailsDone) ?? []).length > round, 900000);
  await click(app, '[data-mode="custom_date"]');
  // The custom date as the mode sets it (today); typing it would only add a chance of a typo on a busy machine.
  // Timed in the page from the pointer's click event to the completion
  // panel with the run over: the panel shows once the photos are written,
  // and "← Back" is usable again once write_results has answered (the
  // bridge's clock stops at the same reply).
  await app.driver.executeScript(`
    window.__applyMs = null;
    document.addEventListener('click', function started(e) {
      if (!e.target.closest('#review-apply-button')) return;
      document.removeEventListener('click', started, true);
      const t0 = e.timeStamp;
      const over = () => document.querySelector('#review-success-container') && !document.querySelector('#review-back-button')?.disabled;
      new MutationObserver((_, obs) => {
        if (over()) { obs.disconnect(); window.__applyMs = performance.now() - t0; }
      }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
    }, true);`);
  const root = app.driverProc.pid;
  const settled = await settle([root, bridge.pid]);
  const logFrom = app.output().length;
  const cpu0 = webCpuSeconds(app);
  const tools0 = snapshot([root], 'exiftool');
  const group = [...tools0.values()][0]?.group ?? null;
  const beside0 = group ? groupSnapshot(group) : null;
  const appPid = app.processes().find((p) => p.comm === 'kelvra-helper').pid;
  const threads0 = threadSnapshot(appPid);
  const renders = renderWatch(appPid);
  await click(app, '#review-apply-button');
  const ms = await app.run(`
    const wait = () => (window.__applyMs !== null ? done(window.__applyMs) : setTimeout(wait, 50));
    wait();`);
  const tools = difference(tools0, snapshot([root], 'exiftool'));
  const threads = threadsByName(threads0, threadSnapshot(appPid));
  const beside = beside0 ? cpuByName(beside0, groupSnapshot(group), new Set(['exiftool'])) : [];
  const perPhoto = photoTimes(app.output().slice(logFrom));
  return { ms, webCpu: webCpuSeconds(app) - cpu0, tools, perPhoto, renders: renders(), beside, settled, threads };
}

// The same calls through the bridge, with the metadata the window sent.
async function bridgeRun() {
  const results = metadataSent;
  const bridgePhotos = copyFresh(bridgeDir);
  const settled = await settle([app.driverProc.pid, bridge.pid]);
  const logFrom = bridge.log().length;
  const tools0 = snapshot([bridge.pid], 'exiftool');
  const group = [...tools0.values()][0]?.group ?? null;
  const beside0 = group ? groupSnapshot(group) : null;
  const threads0 = threadSnapshot(bridge.pid);
  const t0 = performance.now();
  const entries = [];
  for (let i = 0; i < bridgePhotos.length; i += 1) {
    const metadata = results.processed_photos[i].metadata;
    await bridge.call('write_metadata', { photoPaths: [bridgePhotos[i]], metadata });
    entries.push({ original_path: bridgePhotos[i], status: 'success', output_path: bridgePhotos[i], error: null, metadata });
  }
  await bridge.call('write_results', {
    results: { ...results, processed_photos: entries }, outputPath: path.join(bridgeDir, 'out', 'results.json'),
  });
  const ms = performance.now() - t0;
  const tools = difference(tools0, snapshot([bridge.pid], 'exiftool'));
  const threads = threadsByName(threads0, threadSnapshot(bridge.pid));
  const beside = beside0 ? cpuByName(beside0, groupSnapshot(group), new Set(['exiftool'])) : [];
  return { ms, tools, perPhoto: photoTimes(bridge.log().slice(logFrom)), beside, settled, threads };
}

// Once per bench: how the two sides' ExifTools were started.
function noteEnvironments() {
  const w = [...snapshot([app.driverProc.pid], 'exiftool').keys()][0];
  const b = [...snapshot([bridge.pid], 'exiftool').keys()][0];
  if (!w || !b) return null;
  // HOME and the XDG folders differ on purpose (a home each).
  const ignore = /^(HOME|XDG_\w+|KELVRA_API_BASE|KELVRA_CPAN_API|MESA_SHADER_CACHE_DISABLE|OLDPWD|PWD|_)=/;
  return environmentDifference(environment(w), environment(b)).filter((l) => !ignore.test(l));
}

const fmtSide = (r) => `ExifTool ${median(r.perPhoto).toFixed(1)} ms/photo logged, ${r.tools.cpu.toFixed(2)} CPU-s `
  + `(user ${r.tools.user.toFixed(2)}, system ${r.tools.system.toFixed(2)}; ${r.tools.faults} page faults, ${r.tools.migrations} moves between cores), `
  + `${r.tools.wait.toFixed(2)} s waiting for a core, ${r.tools.voluntary} sleeps, ${r.tools.involuntary} times preempted, nice ${set(r.tools.nice)}, ${set(r.tools.policy)}, `
  + `cores ${set(r.tools.cpus)}, scheduling group ${set(r.tools.group)}`;

try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await enterReview(app, { film: FILM, camera: CAMERA, lenses: singleLens(ZEISS) });
  for (let round = 0; round < ROUNDS; round += 1) {
    copyFresh(windowDir);
    // The bridge needs the metadata the window sent: the first round always starts with the window.
    const bridgeFirst = round > 0 && (ORDER === 'bridge-first' || (ORDER === 'alternate' && round % 2 === 1));
    let b = bridgeFirst ? await bridgeRun() : null;
    const w = await windowRun(round);
    metadataSent = JSON.parse(fs.readFileSync(path.join(windowDir, 'out', 'results.json'), 'utf8'));
    if (!b) b = await bridgeRun();
    if (!envNote) envNote = noteEnvironments();
    loads.push(os.loadavg()[0]);
    rounds.push({ w, b, bridgeFirst });
    console.log(`round ${round + 1} (${bridgeFirst ? 'bridge' : 'window'} first): window ${w.ms.toFixed(0)} ms (web process ${w.webCpu.toFixed(1)} CPU-s),`
                + ` bridge ${b.ms.toFixed(0)} ms, ratio ${(w.ms / b.ms).toFixed(3)}, load ${loads.at(-1).toFixed(1)}`);
    console.log(`  settled for ${(w.settled / 1000).toFixed(1)} s before the window's run, ${(b.settled / 1000).toFixed(1)} s before the bridge's`);
    console.log(`  window: ${fmtSide(w)}; image tool runs seen in ${w.renders.seen} of ${w.renders.samples} samples (at most ${w.renders.most} at once)`);
    console.log(`    the app's threads (CPU / waiting for a core): ${w.threads.join(', ')}`);
    console.log(`    beside it in its scheduling group: ${w.beside.join(', ') || 'nothing'}`);
    console.log(`  bridge: ${fmtSide(b)}`);
    console.log(`    the bridge's threads (CPU / waiting for a core): ${b.threads.join(', ')}`);
    console.log(`    beside it in its scheduling group: ${b.beside.join(', ') || 'nothing'}`);
  }
} finally {
  bridge.stop();
  await app.stop();
}
const windowMs = rounds.map((r) => r.w.ms);
const bridgeMs = rounds.map((r) => r.b.ms);
const w = median(windowMs);
const b = median(bridgeMs);
const added = (w / b - 1) * 100;
const perPhoto = (side) => median(rounds.map((r) => median(r[side].perPhoto)));
const toolSum = (side, key) => median(rounds.map((r) => r[side].tools[key]));
console.log(`${PHOTOS}-photo apply run (${SMALL ? 'small scans' : '24 MP scans'}), median of ${ROUNDS} rounds (order ${ORDER}),`
            + ` load average ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}${STRESS ? `, stress-ng --cpu ${STRESS} beside it` : ''}`
            + `${toldLoaded() ? ' (loaded bounds)' : ' (quiet bounds)'}:`);
console.log(`  window (click to the completion panel with the run over) ${w.toFixed(0)} ms, ${(w / PHOTOS).toFixed(1)} ms per photo`);
console.log(`  kelvra-bridge (same calls) ${b.toFixed(0)} ms, ${(b / PHOTOS).toFixed(1)} ms per photo`);
console.log(`  window/bridge ratio ${(w / b).toFixed(3)} (window adds ${added.toFixed(1)} %);`
            + ` median of the rounds' own ratios ${median(windowMs.map((x, i) => x / bridgeMs[i])).toFixed(3)}`);
for (const first of [false, true]) {
  const some = rounds.filter((r) => r.bridgeFirst === first);
  if (some.length && some.length < rounds.length) {
    console.log(`    rounds with the ${first ? 'bridge' : 'window'} first (${some.length}): ratio ${median(some.map((r) => r.w.ms / r.b.ms)).toFixed(3)}`);
  }
}
console.log(`  ExifTool per photo as logged: window ${perPhoto('w').toFixed(1)} ms, bridge ${perPhoto('b').toFixed(1)} ms (${(perPhoto('w') / perPhoto('b')).toFixed(3)} ×)`);
console.log(`  ExifTool CPU a run: window ${toolSum('w', 'cpu').toFixed(2)} s (user ${toolSum('w', 'user').toFixed(2)}, system ${toolSum('w', 'system').toFixed(2)}),`
            + ` bridge ${toolSum('b', 'cpu').toFixed(2)} s (user ${toolSum('b', 'user').toFixed(2)}, system ${toolSum('b', 'system').toFixed(2)});`
            + ` page faults ${toolSum('w', 'faults')} / ${toolSum('b', 'faults')}, moves between cores ${toolSum('w', 'migrations')} / ${toolSum('b', 'migrations')};`
            + ` waiting for a core: window ${toolSum('w', 'wait').toFixed(2)} s, bridge ${toolSum('b', 'wait').toFixed(2)} s`);
console.log(`  ExifTool started with: window nice ${set(new Set(rounds.flatMap((r) => [...r.w.tools.nice])))}, bridge nice ${set(new Set(rounds.flatMap((r) => [...r.b.tools.nice])))};`
            + ` environment differences (window | bridge): ${envNote === null ? 'not read' : envNote.length ? envNote.join('; ') : 'none'}`);
console.log(`  web process CPU during the window's run: median ${median(rounds.map((r) => r.w.webCpu)).toFixed(1)} s`);
verdicts.ratio({ what: `apply, ${PHOTOS} photos (${SMALL ? 'small scans' : '24 MP scans'}), click to the run over, median of ${ROUNDS} rounds`,
  ours: w, peer: b, peerName: 'kelvra-bridge, the same calls', unit: 'ms', max: TARGET_QUIET, loadedMax: TARGET_LOADED });
verdicts.finish();
