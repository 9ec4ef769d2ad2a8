// The frame selector with a whole roll, in the real window (Xvfb, compositing
// as the app ships). For each roll size (KELVRA_FILMSTRIP_ROLLS, default
// 36,300,1000) of JPEG scans of 2400 x 1600 (KELVRA_FILMSTRIP_SCAN=WxH):
//   - open: from the click on "Multiple Lenses", with a cold preview cache, to
//     every preview announced, no drawn frame left with its spinner, and
//     every thumbnail of the drawn rows loaded, decoded and painted. The
//     bench says every minute what it still waits for and gives up after
//     KELVRA_FILMSTRIP_OPEN_BOUND_S (default 1800) with what the screen
//     showed then: the frames still spinning, the thumbnails not loaded,
//     broken or not decoded. Peer in the same run, taking turns with it: vipsthumbnail
//     at 800 px on the same files, run as the app runs its renders: as many
//     at a time as its render slots (the cores this process and the app may
//     run on, no more than the available memory holds at 512 MiB a render),
//     each with libvips on one thread, at niceness +10, which is what the
//     back end's rendering amounts to.
//   - the longest gap between animation frames in the page while the
//     previews load (a requestAnimationFrame probe), and while the strips
//     scroll from top to bottom;
//   - the web process's resident memory (VmRSS of WebKitWebProcess), its
//     largest value while the previews load and with the screen open after;
//   - scrolling: the strips scrolled top to bottom in steps of 240 px, one
//     step per frame, against a plain grid of the same thumbnails (plain
//     image elements in a scrolling box) scrolled the same way in the same
//     page;
//   - six open/close cycles (previews cached): the memory with the screen
//     open and after closing, first and sixth.
// Then a 10,000-frame roll of small JPEGs: the time from a click on a frame
// (with a lens active) to the frame that shows its lens, while the previews
// load and after; the web process's memory.
// Runs per roll size: KELVRA_BENCH_RUNS (default 3 for rolls up to 300, 1 above).
// KELVRA_FILMSTRIP_CSS: rules added to the page before the runs, to measure
// another way of drawing the strips without a rebuild.
// KELVRA_FILMSTRIP_OPEN_ONLY=1: only the opens (time, frame gaps, memory);
// no peer, scrolling, plain grid or open/close cycles.
// KELVRA_BENCH_STRESS=N: `stress-ng --cpu N` beside the whole bench, in a
// session of its own (bench/load.sh, through the bench's script), to take the
// loaded figures on a machine that is otherwise quiet.
// KELVRA_FILMSTRIP_FLOOR_S=N (default 0): before the opens, the same frame
// probe for N s on the lenses step with nothing loading, first with the
// page still, then with the header's spinning preview indicator alone (the
// same element the frame selector shows while previews load): the web
// view's own frame gaps on this machine under this load, the floor of the
// figure above.
// Each open also lists its longest frame gaps (KELVRA_FILMSTRIP_GAPS, default
// 5) with what the page was doing then: how long the script thread was held
// within the gap, the previews announced, the thumbnails drawn, and the
// changes to the page (elements added and removed, attributes set) and the
// images loaded in the frame before it, and each thread of the app and its
// web process that ran or waited for a core within it (sampled every 20 ms
// from /proc): a gap in which the page did nothing and a thread of the
// window's display path waited for a core is the machine's, not the page's.
// With it, the first render and commit of the click, and the CPU time of the
// busiest threads over the whole open.
//
// Targets (bench/targets.mjs: the figure, its peer, the ratio, met or NOT
// met): open within 1.3 x vipsthumbnail; no frame gap over 200 ms while the
// previews load (the floor's beside it when KELVRA_FILMSTRIP_FLOOR_S is set)
// or while the strips scroll (the plain grid's beside it); scrolling within
// 1.5 x the plain grid; the web process at most 400 MB with the screen open
// at up to 300 photos, 700 MB at 1,000 (the web process at the lenses step
// beside it); the sixth open/close cycle within 1.1 x the first, open and
// closed; on the 10,000-photo roll every click answered within 200 ms and
// the web process under 1 GB.
// A short run for a check: KELVRA_FILMSTRIP_ROLLS=36 KELVRA_BENCH_RUNS=1
// KELVRA_FILMSTRIP_BIG=500.
import { execFileSync, execSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { threadSnapshot, threadsByName } from './procstat.mjs';
import { startRecorded, until, writeManifest, waitForElement } from '../tests/e2e/lib/batch.js';
import { saveLensPresets, toLensesStep } from '../tests/e2e/lib/lenses.js';
import { targets } from './targets.mjs';

// Set and empty: no roll of that kind.
const ROLLS = (process.env.KELVRA_FILMSTRIP_ROLLS ?? '36,300,1000').split(',').map(Number).filter((n) => n > 0);
const BIG_ROLL = Number(process.env.KELVRA_FILMSTRIP_BIG ?? 10000);
// How long the big roll's previews are waited for before the clicks "after".
const BIG_WAIT_MS = Number(process.env.KELVRA_FILMSTRIP_BIG_WAIT_S || 600) * 1000;
const CORES = Number(execSync('nproc', { encoding: 'utf8' }).trim());
// The app's render slots, worked out as the back end works them out: the
// cores it may run on (this process's affinity, which the app inherits), no
// more than the available memory holds at 512 MiB a render.
function renderSlots() {
  const kb = Number(/MemAvailable:\s+(\d+)/.exec(fs.readFileSync('/proc/meminfo', 'utf8'))?.[1] ?? 0);
  const byMemory = kb > 0 ? Math.max(1, Math.floor((kb * 1024) / (512 * 1024 * 1024))) : CORES;
  return Math.min(CORES, byMemory);
}
// The app's renders run at this niceness, libvips on one thread.
const RENDER_NICE = 10;
const verdicts = targets();
const OPEN_ONLY = process.env.KELVRA_FILMSTRIP_OPEN_ONLY === '1';
const STRESS = Number(process.env.KELVRA_BENCH_STRESS || 0);
const GAPS_KEPT = Number(process.env.KELVRA_FILMSTRIP_GAPS || 5);
const FLOOR_MS = Number(process.env.KELVRA_FILMSTRIP_FLOOR_S || 0) * 1000;
const runsFor = (n) => Number(process.env.KELVRA_BENCH_RUNS || (n <= 300 ? 3 : 1));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const mb = (kb) => (kb / 1024).toFixed(0);

const root = makeHome();
const scans = path.join(root, 'scans');
fs.mkdirSync(scans, { recursive: true });

// One scan of `w` x `h` (a gradient with grain), saved as JPEG.
function makeScan(file, w, h) {
  const t = (n) => path.join(scans, `${n}.v`);
  execFileSync('vips', ['xyz', t('xy'), String(w), String(h)]);
  execFileSync('vips', ['extract_band', t('xy'), t('x'), '0']);
  execFileSync('vips', ['gaussnoise', t('n'), String(w), String(h), '--sigma', '12', '--mean', '0']);
  execFileSync('vips', ['add', t('x'), t('n'), t('s')]);
  execFileSync('vips', ['linear', t('s'), t('g'), String(160 / w), '20']);
  execFileSync('vips', ['bandjoin', `${t('g')} ${t('g')} ${t('g')}`, t('rgb')]);
  execFileSync('vips', ['cast', t('rgb'), t('u'), 'uchar']);
  execFileSync('vips', ['jpegsave', t('u'), file, '--Q', '90']);
  for (const n of ['xy', 'x', 'n', 's', 'g', 'rgb', 'u']) fs.rmSync(t(n));
}

// A roll of `n` photos: hard links to one scan. The preview cache knows a
// photo by its path, so each is a photo of its own to the app, and the disk
// holds one file.
function makeRoll(name, n, scan) {
  const dir = path.join(scans, name);
  fs.mkdirSync(dir, { recursive: true });
  const photos = [];
  for (let i = 1; i <= n; i += 1) {
    const p = path.join(dir, `frame-${String(i).padStart(5, '0')}.jpg`);
    fs.linkSync(scan, p);
    photos.push(p);
  }
  return photos;
}

function webProcessRss(app) {
  const web = app.processes().find((p) => p.comm.startsWith('WebKitWebProc'));
  if (!web) return null;
  const status = fs.readFileSync(`/proc/${web.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

// Samples the web process's memory every 100 ms until stopped; the largest value.
function rssSampler(app) {
  let peak = 0;
  const timer = setInterval(() => {
    try {
      peak = Math.max(peak, webProcessRss(app) ?? 0);
    } catch {
      // the process list changed under us
    }
  }, 100);
  return () => {
    clearInterval(timer);
    return peak;
  };
}

// Installed once per page: a requestAnimationFrame probe that keeps the
// longest gap since it was last reset.
const PROBE = `
  if (!window.__gapProbe) {
    const p = { last: performance.now(), longest: 0, at: 0, since: performance.now(), gaps: [], keep: ${GAPS_KEPT} };
    // What happened to the page in the frame before each tick.
    p.added = 0; p.removed = 0; p.attrs = 0; p.loads = 0; p.frameHeld = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') p.attrs += 1;
        else { p.added += r.addedNodes.length; p.removed += r.removedNodes.length; }
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
    document.addEventListener('load', () => { p.loads += 1; }, true);
    const tick = (t) => {
      const gap = t - p.last;
      p.frames += 1;
      if (gap > 100) p.over100 += 1;
      if (gap > 200) p.over200 += 1;
      if (gap > p.longest) { p.longest = gap; p.at = p.last - p.since; }
      const worst = p.gaps.length < p.keep ? 0 : p.gaps[p.gaps.length - 1].gap;
      if (gap > worst) {
        p.gaps.push({
          gap, at: p.last - p.since, wall: performance.timeOrigin + p.last, held: Math.max(p.frameHeld, performance.now() - p.timerLast),
          progress: document.querySelector('.filmstrip-header .preview-progress__counts')?.textContent ?? '',
          imgs: document.querySelectorAll('.filmstrip-grid img').length,
          added: p.added, removed: p.removed, attrs: p.attrs, loads: p.loads,
        });
        p.gaps.sort((a, b) => b.gap - a.gap);
        p.gaps.length = Math.min(p.gaps.length, p.keep);
      }
      p.added = 0; p.removed = 0; p.attrs = 0; p.loads = 0; p.frameHeld = 0;
      p.last = t;
      requestAnimationFrame(tick);
    };
    // Beside it, a chain of short timers: a late one means the script thread
    // itself was held (a frame gap without it lies in the drawing).
    p.timerLast = performance.now();
    p.held = 0;
    p.heldAt = 0;
    const beat = () => {
      const now = performance.now();
      if (now - p.timerLast > p.held) { p.held = now - p.timerLast; p.heldAt = p.timerLast - p.since; }
      p.frameHeld = Math.max(p.frameHeld, now - p.timerLast);
      p.timerLast = now;
      setTimeout(beat, 10);
    };
    setTimeout(beat, 10);
    requestAnimationFrame(tick);
    window.__gapProbe = p;
  }
  window.__gapProbe.last = performance.now();
  window.__gapProbe.since = window.__gapProbe.last;
  window.__gapProbe.longest = 0;
  window.__gapProbe.at = 0;
  window.__gapProbe.gaps = [];
  window.__gapProbe.frames = 0;
  window.__gapProbe.over100 = 0;
  window.__gapProbe.over200 = 0;
  window.__gapProbe.timerLast = window.__gapProbe.last;
  window.__gapProbe.held = 0;
  window.__gapProbe.heldAt = 0;`;

// What the screen shows of the drawn rows, for the check below and for the
// report of a check that did not come true: every drawn frame, those
// still showing the spinner or "No preview", and the thumbnails not yet
// loaded, broken (loaded without a picture) or still being decoded.
const DRAWN_STATE = `
  window.__drawnState = () => {
    const frames = [...document.querySelectorAll('.filmstrip-grid [data-frame-index]')];
    const imgs = [...document.querySelectorAll('.filmstrip-grid img.filmstrip-frame__thumb, .filmstrip-grid .filmstrip-tile img')];
    const frameOf = (el) => el.closest('[data-frame-index]')?.dataset.frameIndex ?? '?';
    const name = (i) => frameOf(i) + ':' + (i.getAttribute('src') ?? '(no src)').split('/').pop();
    const pending = window.__decoding ?? new Map();
    return {
      progress: document.querySelector('.filmstrip-header .preview-progress__counts')?.textContent ?? '(no progress)',
      ready: !!document.querySelector('.filmstrip-header .preview-progress--done'),
      frames: frames.length,
      spinning: frames.filter((f) => f.querySelector('.filmstrip-frame__spinner')).map(frameOf),
      missing: frames.filter((f) => f.querySelector('.filmstrip-frame__missing')).map(frameOf),
      imgs: imgs.length,
      loading: imgs.filter((i) => !i.complete).map(name),
      broken: imgs.filter((i) => i.complete && !(i.naturalWidth > 0)).map(name),
      decoding: imgs.filter((i) => pending.get(i) === 'pending').map(name),
      decodeFailed: imgs.filter((i) => typeof pending.get(i) === 'string' && pending.get(i) !== 'pending' && pending.get(i) !== 'done').map((i) => name(i) + ' ' + pending.get(i)),
      decodeFailures: window.__decodeFailures ?? 0,
      lastDecodeFailure: window.__lastDecodeFailure ?? '',
    };
  };`;

// Every 20 ms, each thread's time on a core and waiting for one, for the
// app and its web process: what each thread did within a frame gap.
function threadTimeline(app) {
  const procs = app.processes().filter((p) => p.comm.startsWith('WebKitWebProc') || (p.comm.startsWith('kelvra-helper') && p.comm !== 'kelvra-helper-w'));
  const samples = [];
  const read = () => {
    const t = Date.now();
    const row = new Map();
    for (const p of procs) {
      let tids = [];
      try {
        tids = fs.readdirSync(`/proc/${p.pid}/task`);
      } catch {
        continue;
      }
      for (const tid of tids) {
        try {
          const [run, wait] = fs.readFileSync(`/proc/${p.pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
          const comm = Number(tid) === p.pid ? 'main' : fs.readFileSync(`/proc/${p.pid}/task/${tid}/comm`, 'utf8').trim();
          row.set(`${p.comm.startsWith('WebKit') ? 'web' : 'app'} ${comm} ${tid}`, [run, wait]);
        } catch {
          // the thread ended
        }
      }
    }
    samples.push({ t, row });
    if (samples.length > 60000) samples.shift();
  };
  const timer = setInterval(read, 20);
  read();
  return {
    stop: () => clearInterval(timer),
    // Per thread, ms on a core and ms waiting for one between two wall times
    // (the samples around them); the threads that did either.
    within(from, to) {
      const a = samples.findLast((x) => x.t <= from) ?? samples[0];
      const b = samples.find((x) => x.t >= to) ?? samples.at(-1);
      const out = [];
      for (const [k, [run, wait]] of b.row) {
        const [r0, w0] = a.row.get(k) ?? [run, wait];
        const ms = [(run - r0) / 1e6, (wait - w0) / 1e6];
        if (ms[0] >= 5 || ms[1] >= 5) out.push(`${k.replace(/ \d+$/, '')} ${ms[0].toFixed(0)}/${ms[1].toFixed(0)}`);
      }
      return `${(b.t - a.t).toFixed(0)} ms sampled: ${out.join(', ') || 'no thread ran or waited 5 ms'}`;
    },
  };
}

// The busiest threads of the app and its web process from a snapshot to now.
const threadsOf = (app) => app.processes().filter((p) => p.comm.startsWith('WebKitWebProc') || (p.comm.startsWith('kelvra-helper') && p.comm !== 'kelvra-helper-w'))
  .map((p) => ({ comm: p.comm, before: threadSnapshot(p.pid), pid: p.pid }));
const threadsSince = (threads) => threads.map((t) => `${t.comm}: ${threadsByName(t.before, threadSnapshot(t.pid), 3).join(', ')}`).join('; ');

// The probe alone for arguments[0] ms, with (arguments[1]) or without the
// preview indicator's spinner laid over the page.
const FLOOR = `
  const done = arguments[arguments.length - 1];
  ${PROBE}
  let el = null;
  if (arguments[1]) {
    el = document.createElement('span');
    el.className = 'preview-progress__spinner';
    el.style.cssText = 'position:fixed;top:8px;left:8px;z-index:9999;display:inline-block';
    document.body.appendChild(el);
  }
  setTimeout(() => {
    el?.remove();
    const p = window.__gapProbe;
    done({ gap: p.longest, held: p.held, gaps: p.gaps, counts: { frames: p.frames, over100: p.over100, over200: p.over200 } });
  }, arguments[0]);`;

// Clicks the card; the page then checks every 20 ms for every preview
// announced ("Previews ready"), every drawn frame showing its thumbnail (no
// spinner left) and each of those thumbnails loaded and decoded, then waits
// for two frames and keeps the milliseconds and the longest gap between
// frames meanwhile in window.__openResult. A decode() that has not settled
// is asked again on the next check rather than waited for (the element may
// have been replaced by a new layout meanwhile).
const OPEN_START = `
  ${PROBE}
  ${DRAWN_STATE}
  window.__openResult = null;
  window.__decoding = new Map();
  window.__decodeFailures = 0;
  window.__lastDecodeFailure = '';
  const card = [...document.querySelectorAll('.lenses-mode-card')].find((c) => c.textContent.includes('Multiple Lenses'));
  const t0 = performance.now();
  card.click();
  // React handles a click at once: this is the screen's first render and
  // its commit to the page, before its layout and painting.
  const clickMs = performance.now() - t0;
  const decoding = window.__decoding;
  const check = () => {
    if (window.__openResult) return;
    const st = window.__drawnState();
    const imgs = [...document.querySelectorAll('.filmstrip-grid img.filmstrip-frame__thumb, .filmstrip-grid .filmstrip-tile img')];
    if (st.ready && imgs.length > 0 && st.spinning.length === 0 && st.loading.length === 0 && st.broken.length === 0) {
      for (const i of imgs) {
        if (decoding.has(i)) continue;
        decoding.set(i, 'pending');
        i.decode().then(() => decoding.set(i, 'done'), (e) => {
          decoding.set(i, String(e));
          window.__decodeFailures = (window.__decodeFailures ?? 0) + 1;
          window.__lastDecodeFailure = (i.closest('[data-frame-index]')?.dataset.frameIndex ?? '?') + ': ' + String(e);
        });
      }
      if (imgs.every((i) => decoding.get(i) === 'done')) {
        window.__openResult = 'waiting for two frames';
        requestAnimationFrame(() => requestAnimationFrame(() => {
          window.__openResult = {
            ms: performance.now() - t0, clickMs, gap: window.__gapProbe.longest, gapAt: window.__gapProbe.at, held: window.__gapProbe.held, heldAt: window.__gapProbe.heldAt, drawn: imgs.length, gaps: window.__gapProbe.gaps,
            counts: { frames: window.__gapProbe.frames, over100: window.__gapProbe.over100, over200: window.__gapProbe.over200 },
            frames: document.querySelectorAll('.filmstrip-grid [data-frame-index]').length,
          };
        }));
        return;
      }
      // A decode that failed or was dropped with its element is asked again
      // of whatever element shows the frame now.
      for (const [i, v] of decoding) if (v !== 'pending' && v !== 'done' || !i.isConnected) decoding.delete(i);
    }
    setTimeout(check, 20);
  };
  check();`;

// How long the screen is given to show a roll, and how often the bench says
// what it is still waiting for. A bound on a hang, not a measurement.
const OPEN_BOUND_MS = Number(process.env.KELVRA_FILMSTRIP_OPEN_BOUND_S || 1800) * 1000;
const REPORT_EVERY_MS = 60000;

const brief = (st) => `previews ${st.progress}${st.ready ? ' (ready)' : ''}, ${st.frames} frames drawn, ${st.imgs} thumbnails; `
  + `spinner ${st.spinning.length}, "No preview" ${st.missing.length}, not loaded ${st.loading.length}, broken ${st.broken.length}, `
  + `decode pending ${st.decoding.length}, decodes failed so far ${st.decodeFailures}${st.lastDecodeFailure ? ` (last: ${st.lastDecodeFailure})` : ''}`;
const listed = (st) => ['spinning', 'loading', 'broken', 'decoding', 'decodeFailed']
  .filter((k) => st[k].length).map((k) => `${k}: ${st[k].slice(0, 12).join(', ')}${st[k].length > 12 ? ', ...' : ''}`).join('; ');

// Scrolls the element found by `selector` from top to bottom, 240 px a frame;
// resolves to the mean and longest frame time. A scroll that stops short of
// the bottom (the box grows, or no longer moves) ends after 20,000 steps or
// 600 s with what it reached.
const SCROLL = `
  const done = arguments[arguments.length - 1];
  const el = document.querySelector(arguments[0]);
  el.scrollTop = 0;
  const times = [];
  let last = 0;
  const t0 = performance.now();
  const step = (t) => {
    if (last) times.push(t - last);
    last = t;
    if (times.length > 20000 || t - t0 > 600000) {
      done({ error: 'the scroll did not reach the bottom: at ' + el.scrollTop + ' of ' + el.scrollHeight + ' px after ' + times.length + ' steps' });
      return;
    }
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
      done({ steps: times.length, mean: times.reduce((a, b) => a + b, 0) / Math.max(1, times.length), longest: Math.max(0, ...times) });
      return;
    }
    el.scrollTop += 240;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(() => requestAnimationFrame(step));`;

// The peer for scrolling: the same thumbnails as plain images in a plain
// scrolling grid (220 px high, as the tiles the screen falls back to), laid
// over the page; all decoded before it scrolls (decodes that have not
// settled within the bound are reported, not waited for).
const PLAIN_GRID = `
  const done = arguments[arguments.length - 1];
  const urls = arguments[0];
  const box = document.createElement('div');
  box.id = 'bench-plain-grid';
  box.style.cssText = 'position:fixed;inset:0;overflow-y:auto;display:flex;flex-wrap:wrap;gap:8px;align-content:flex-start;z-index:9999;background:#111';
  const imgs = urls.map((u) => { const i = new Image(); i.style.cssText = 'height:220px;width:auto'; i.src = u; box.appendChild(i); return i; });
  document.body.appendChild(box);
  let settled = 0;
  const bound = setTimeout(() => done({ error: (imgs.length - settled) + ' of ' + imgs.length + ' plain images not decoded within ' + arguments[1] / 1000 + ' s' }), arguments[1]);
  Promise.all(imgs.map((i) => i.decode().then(() => { settled += 1; }))).then(() => { clearTimeout(bound); done({}); }, (e) => { clearTimeout(bound); done({ error: String(e) }); });`;

const clickText = (app, selector, text) => app.driver.executeScript(`
  const b = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1]);
  if (!b) return false;
  b.click();
  return true;`, selector, text);

// Opens the frame selector and waits for the page's check (OPEN_START),
// saying every minute what it waits for; past the bound it fails with what
// the screen showed then, rather than waiting on.
async function openCached(app) {
  await app.driver.executeScript(OPEN_START);
  const t0 = Date.now();
  let said = t0;
  for (;;) {
    const r = await app.driver.executeScript('return window.__openResult;');
    if (r && typeof r === 'object') return r;
    const now = Date.now();
    if (now - t0 > OPEN_BOUND_MS || now - said >= REPORT_EVERY_MS) {
      const st = await app.driver.executeScript('return window.__drawnState();');
      const text = `${brief(st)}${listed(st) ? ` (${listed(st)})` : ''}`;
      if (now - t0 > OPEN_BOUND_MS) {
        throw new Error(`the frame selector did not show every drawn thumbnail within ${OPEN_BOUND_MS / 1000} s: ${text}`);
      }
      say(`    still waiting after ${((now - t0) / 1000).toFixed(0)} s: ${text}; load ${load()}`);
      said = now;
    }
    await new Promise((res) => setTimeout(res, 1000));
  }
}

async function back(app) {
  await clickText(app, 'button', '← Back');
  await waitForElement(app, '.lenses-mode-card');
}

function peerRun(photos) {
  const out = fs.mkdtempSync(path.join(root, 'peer-'));
  const list = path.join(out, 'list.txt');
  fs.writeFileSync(list, `${photos.join('\n')}\n`);
  const slots = renderSlots();
  const t0 = process.hrtime.bigint();
  execSync(`nice -n ${RENDER_NICE} xargs -P ${slots} -I{} vipsthumbnail {} -s 800 -o '${out}/%s.jpg[Q=80]' < '${list}'`,
    { stdio: 'ignore', timeout: OPEN_BOUND_MS, env: { ...process.env, VIPS_CONCURRENCY: '1' } });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const made = fs.readdirSync(out).filter((f) => f.endsWith('.jpg')).length;
  fs.rmSync(out, { recursive: true, force: true });
  if (made !== photos.length) throw new Error(`vipsthumbnail made ${made} of ${photos.length}`);
  return ms;
}
const peerName = () => `vipsthumbnail, xargs -P ${renderSlots()}, one libvips thread each, nice +${RENDER_NICE}`;

const lines = [];
const say = (s) => {
  console.log(s);
  lines.push(s);
};

async function rollBench(n, scan) {
  const photos = makeRoll(`roll-${n}`, n, scan);
  const home = fs.mkdtempSync(path.join(root, 'home-'));
  const manifest = writeManifest(path.join(home, 'manifest.json'), { photos, mode: 'helper' });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  // A roll's previews take minutes on a loaded machine.
  await app.driver.manage().setTimeouts({ script: 3600000 });
  try {
    if (process.env.KELVRA_FILMSTRIP_CSS) {
      await app.driver.executeScript(`const s = new CSSStyleSheet(); s.replaceSync(arguments[0]);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, s];`, process.env.KELVRA_FILMSTRIP_CSS);
    }
    await toLensesStep(app);
    await waitForElement(app, '.lenses-mode-card');
    const before = webProcessRss(app);
    say(`  ${n} photos: web process ${mb(before)} MB at the lenses step, before the frame selector opens`);
    let floor = null;
    if (FLOOR_MS > 0) {
      for (const spinner of [false, true]) {
        const threads = threadsOf(app);
        const timeline = threadTimeline(app);
        const r = await app.driver.executeAsyncScript(FLOOR, FLOOR_MS, spinner);
        timeline.stop();
        if (spinner) floor = r.gap;
        say(`  floor, ${spinner ? 'the preview spinner alone' : 'the page still'}, ${(FLOOR_MS / 1000).toFixed(0)} s: longest frame gap ${r.gap.toFixed(0)} ms `
          + `(longest wait of a 10 ms timer ${r.held.toFixed(0)} ms); ${r.counts.frames} frames, ${r.counts.over100} gaps over 100 ms, ${r.counts.over200} over 200 ms; `
          + `CPU-s / s waiting for a core: ${threadsSince(threads)}; load ${load()}`);
        for (const g of r.gaps.filter((x) => x.gap > 100)) {
          say(`    gap ${g.gap.toFixed(0)} ms at ${(g.at / 1000).toFixed(2)} s: script held ${g.held.toFixed(0)} ms; threads in it (ms on a core / waiting for one): ${timeline.within(g.wall, g.wall + g.gap)}`);
        }
      }
    }
    const opens = [];
    const peers = [];
    const gaps = [];
    const peaks = [];
    const runs = runsFor(n);
    let open = null;
    for (let i = 0; i < runs; i += 1) {
      await app.invoke('clear_preview_cache', {});
      const stop = rssSampler(app);
      const threads = threadsOf(app);
      const timeline = threadTimeline(app);
      const r = await openCached(app);
      timeline.stop();
      const cpu = threadsSince(threads);
      peaks.push(stop());
      opens.push(r.ms);
      gaps.push(r.gap);
      open = webProcessRss(app);
      const p = OPEN_ONLY ? NaN : peerRun(photos);
      peers.push(p);
      say(`  ${n} photos, run ${i + 1}: open ${(r.ms / 1000).toFixed(2)} s${OPEN_ONLY ? '' : ` (${peerName()}: ${(p / 1000).toFixed(2)} s)`}, `
        + `longest frame gap ${r.gap.toFixed(0)} ms (from ${(r.gapAt / 1000).toFixed(2)} s after the click; longest wait of a 10 ms timer ${r.held.toFixed(0)} ms, from ${(r.heldAt / 1000).toFixed(2)} s), ${r.drawn} thumbnails drawn of ${n}, web process ${mb(open)} MB (peak ${mb(peaks.at(-1))} MB); load ${load()}`);
      say(`    the click's render and commit ${r.clickMs.toFixed(0)} ms; ${r.counts.frames} frames, ${r.counts.over100} gaps over 100 ms, ${r.counts.over200} over 200 ms; CPU-s / s waiting for a core: ${cpu}`);
      for (const g of r.gaps) {
        say(`    gap ${g.gap.toFixed(0)} ms at ${(g.at / 1000).toFixed(2)} s: script held ${g.held.toFixed(0)} ms, previews ${g.progress}, ${g.imgs} thumbnails drawn; `
          + `the frame before: ${g.added} elements added, ${g.removed} removed, ${g.attrs} attributes set, ${g.loads} images loaded`);
        say(`      threads in it (ms on a core / waiting for one): ${timeline.within(g.wall, g.wall + g.gap)}`);
      }
      if (i < runs - 1) await back(app);
    }
    const gapTarget = () => verdicts.figure({
      what: `${n} photos, the longest frame gap while the previews load (${runs} runs)`, ours: Math.max(...gaps), unit: 'ms', max: 200,
      ...(floor === null ? {} : { peer: floor, peerName: 'the same page with the preview spinner alone, KELVRA_FILMSTRIP_FLOOR_S' }),
    });
    const memoryBound = n <= 300 ? 400 : n <= 1000 ? 700 : null;
    const memoryTarget = () => {
      if (memoryBound === null) return;
      verdicts.figure({ what: `${n} photos, the web process's peak with the screen open`, ours: Math.max(...peaks) / 1024, unit: 'MB', max: memoryBound,
        peer: before / 1024, peerName: 'the web process at the lenses step, before it opens' });
    };
    if (OPEN_ONLY) {
      say(`${n} photos: "Multiple Lenses" -> every thumbnail: median ${(median(opens) / 1000).toFixed(2)} s; longest frame gap while loading `
        + `${Math.max(...gaps).toFixed(0)} ms (${gaps.map((g) => g.toFixed(0)).join(', ')}); web process open ${mb(open)} MB, peak ${mb(Math.max(...peaks))} MB; load ${load()}`);
      gapTarget();
      memoryTarget();
      return;
    }
    // Scrolling, the screen open with its previews.
    const strip = await app.driver.executeAsyncScript(SCROLL, '.filmstrip-grid');
    if (strip.error) throw new Error(strip.error);
    say(`  ${n} photos: scrolling the strips ${strip.mean.toFixed(1)} ms a frame (longest ${strip.longest.toFixed(0)} ms, ${strip.steps} steps); load ${load()}`);
    // The plain grid holds every thumbnail decoded at once: up to 300 of them.
    let plain = null;
    if (n <= 300) {
      const urls = await app.run(`
        const seen = new Set();
        const g = document.querySelector('.filmstrip-grid');
        g.scrollTop = 0;
        const step = () => {
          document.querySelectorAll('img.filmstrip-frame__thumb').forEach((i) => seen.add(i.getAttribute('src')));
          if (g.scrollTop + g.clientHeight >= g.scrollHeight - 1) { g.scrollTop = 0; done([...seen]); return; }
          g.scrollTop += 300;
          requestAnimationFrame(() => requestAnimationFrame(step));
        };
        step();`);
      await back(app);
      const ready = await app.driver.executeAsyncScript(PLAIN_GRID, urls, OPEN_BOUND_MS);
      if (ready.error) throw new Error(ready.error);
      plain = await app.driver.executeAsyncScript(SCROLL, '#bench-plain-grid');
      if (plain.error) throw new Error(plain.error);
      const gridRss = webProcessRss(app);
      await app.driver.executeScript("document.getElementById('bench-plain-grid').remove();");
      say(`  ${n} photos: the plain grid of the same ${urls.length} thumbnails ${plain.mean.toFixed(1)} ms a frame (longest ${plain.longest.toFixed(0)} ms, `
        + `${plain.steps} steps, web process ${mb(gridRss)} MB with it); strips / grid ${(strip.mean / plain.mean).toFixed(2)} x; load ${load()}`);
    } else {
      await back(app);
    }

    // Six open/close cycles, previews cached.
    const cycles = [];
    for (let c = 0; c < 6; c += 1) {
      await openCached(app);
      const openKb = webProcessRss(app);
      await back(app);
      await new Promise((r) => setTimeout(r, 1000));
      cycles.push({ open: openKb, closed: webProcessRss(app) });
    }
    say(`  ${n} photos: six open/close cycles: open ${cycles.map((c) => mb(c.open)).join(', ')} MB; closed ${cycles.map((c) => mb(c.closed)).join(', ')} MB; `
      + `sixth / first open ${(cycles[5].open / cycles[0].open).toFixed(2)}, closed ${(cycles[5].closed / cycles[0].closed).toFixed(2)}; load ${load()}`);

    const m = median(opens);
    const pm = median(peers);
    say(`${n} photos: "Multiple Lenses" -> every thumbnail: median ${(m / 1000).toFixed(2)} s, ${peerName()} ${(pm / 1000).toFixed(2)} s, `
      + `ratio ${(m / pm).toFixed(2)}; longest frame gap while loading ${Math.max(...gaps).toFixed(0)} ms, while scrolling ${strip.longest.toFixed(0)} ms; `
      + `web process open ${mb(open)} MB, peak ${mb(Math.max(...peaks))} MB`
      + `${plain ? `; scrolling ${(strip.mean / plain.mean).toFixed(2)} x the plain grid` : ''}`);
    verdicts.ratio({ what: `${n} photos, "Multiple Lenses" to every drawn thumbnail, cold preview cache, median of ${runs}`, ours: m / 1000, peer: pm / 1000,
      peerName: peerName(), unit: 's', max: 1.3 });
    gapTarget();
    verdicts.figure({ what: `${n} photos, the longest frame gap while the strips scroll`, ours: strip.longest, unit: 'ms', max: 200,
      ...(plain ? { peer: plain.longest, peerName: 'the plain grid of the same thumbnails' } : {}) });
    if (plain) {
      verdicts.ratio({ what: `${n} photos, scrolling a frame`, ours: strip.mean, peer: plain.mean, peerName: 'the plain grid of the same thumbnails', unit: 'ms', max: 1.5 });
    }
    memoryTarget();
    verdicts.ratio({ what: `${n} photos, the web process with the screen open, sixth open/close cycle`, ours: cycles[5].open / 1024, peer: cycles[0].open / 1024,
      peerName: 'the first cycle', unit: 'MB', max: 1.1 });
    verdicts.ratio({ what: `${n} photos, the web process with the screen closed, sixth open/close cycle`, ours: cycles[5].closed / 1024, peer: cycles[0].closed / 1024,
      peerName: 'the first cycle', unit: 'MB', max: 1.1 });
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

// How long the screen takes to answer a click: from the click on a frame to
// the frame painted after the frame shows its lens.
const CLICK = `
  const done = arguments[arguments.length - 1];
  const frames = [...document.querySelectorAll('.filmstrip-grid [data-frame-index]')];
  const f = frames[Math.min(frames.length - 1, arguments[0])];
  const had = !!f.querySelector('.filmstrip-frame__lens');
  const t0 = performance.now();
  f.click();
  const check = () => {
    const el = document.querySelector('[data-frame-index="' + f.dataset.frameIndex + '"]');
    if (el && !!el.querySelector('.filmstrip-frame__lens') !== had) {
      requestAnimationFrame(() => done({ ms: performance.now() - t0 }));
      return;
    }
    if (performance.now() - t0 > 600000) { done({ error: 'no answer' }); return; }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

async function bigRollBench(n) {
  const small = path.join(scans, 'small.jpg');
  makeScan(small, 900, 600);
  const photos = makeRoll(`roll-${n}`, n, small);
  const home = fs.mkdtempSync(path.join(root, 'home-'));
  const manifest = writeManifest(path.join(home, 'manifest.json'), { photos, mode: 'helper' });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  await app.driver.manage().setTimeouts({ script: 3600000 });
  try {
    await saveLensPresets(app, [{ lens_name: 'Bench 50mm', manufacturer: 'Bench', model: '50mm', focal_min: '50', aperture_max: '2' }]);
    await toLensesStep(app);
    await waitForElement(app, '.lenses-mode-card');
    const stop = rssSampler(app);
    const t0 = Date.now();
    await app.driver.executeScript("[...document.querySelectorAll('.lenses-mode-card')].find((c) => c.textContent.includes('Multiple Lenses')).click();");
    await waitForElement(app, '.filmstrip-grid [data-frame-index]', 600000);
    const firstRows = Date.now() - t0;
    // A lens into the list and active.
    await clickText(app, 'button', 'My Lenses');
    await waitForElement(app, '.lens-drawer__row');
    await app.driver.executeScript("document.querySelector('.lens-drawer__row').click();");
    await waitForElement(app, '.lens-panel__item');
    await app.driver.executeScript("document.querySelector('.lens-panel__item').click();");
    const during = [];
    for (let i = 0; i < 5; i += 1) {
      const r = await app.driver.executeAsyncScript(CLICK, i);
      if (r.error) throw new Error(r.error);
      during.push(r.ms);
    }
    const loading = !(await app.driver.executeScript("return !!document.querySelector('.filmstrip-header .preview-progress--done');"));
    let loaded = null;
    try {
      await until('the previews', () => app.driver.executeScript("return !!document.querySelector('.filmstrip-header .preview-progress--done');"), BIG_WAIT_MS, 500);
      loaded = Date.now() - t0;
    } catch {
      // Still loading: the clicks below are answered while it goes on.
    }
    const progress = await app.driver.executeScript("return document.querySelector('.filmstrip-header .preview-progress__counts')?.textContent ?? '';");
    const peak = stop();
    const after = [];
    for (let i = 0; i < 5; i += 1) {
      const r = await app.driver.executeAsyncScript(CLICK, i + 5);
      if (r.error) throw new Error(r.error);
      after.push(r.ms);
    }
    // Far down the roll.
    await app.driver.executeScript("const g = document.querySelector('.filmstrip-grid'); g.scrollTop = g.scrollHeight / 2;");
    await new Promise((r) => setTimeout(r, 500));
    const far = await app.driver.executeAsyncScript(CLICK, 3);
    const rss = webProcessRss(app);
    say(`${n} photos: first rows drawn ${(firstRows / 1000).toFixed(2)} s after the click, ${loaded === null ? `previews ${progress} after ${(BIG_WAIT_MS / 1000).toFixed(0)} s` : `all previews ${(loaded / 1000).toFixed(1)} s`}; `
      + `a click on a frame answered in ${during.map((x) => x.toFixed(0)).join(', ')} ms ${loading ? 'while the previews load' : '(the previews were done)'}, `
      + `${after.map((x) => x.toFixed(0)).join(', ')} ms after, ${far.ms?.toFixed(0)} ms mid-roll; web process ${mb(rss)} MB, peak ${mb(peak)} MB; load ${load()}`);
    verdicts.figure({ what: `${n} photos, the slowest click on a frame to its lens painted (while loading, after, mid-roll)`,
      ours: Math.max(...during, ...after, far.ms ?? NaN), unit: 'ms', max: 200 });
    verdicts.figure({ what: `${n} photos, the web process's peak`, ours: peak / 1024, unit: 'MB', max: 1024 });
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

try {
  say(`frame selector bench, ${CORES} cores (${renderSlots()} render slots), load ${load()}${STRESS ? `, stress-ng --cpu ${STRESS} beside it` : ''}`);
  if (ROLLS.length) {
    const scan = path.join(scans, 'scan.jpg');
    const [w, h] = (process.env.KELVRA_FILMSTRIP_SCAN || '2400x1600').split('x').map(Number);
    makeScan(scan, w, h);
    for (const n of ROLLS) await rollBench(n, scan);
  }
  if (BIG_ROLL > 0) await bigRollBench(BIG_ROLL);
} finally {
  // The app's last renders may still be ending (each is killed with the app).
  fs.rmSync(root, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
  if (process.env.KELVRA_BENCH_OUT) fs.writeFileSync(process.env.KELVRA_BENCH_OUT, `${lines.join('\n')}\n`);
}
verdicts.finish();
