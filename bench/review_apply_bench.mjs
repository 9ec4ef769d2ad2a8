// A 36-photo apply run: from the click on "Apply Metadata →" to the
// completion panel in the real window, against the same 36 write_metadata
// calls (one at a time, with the metadata objects the window sent) and one
// write_results sent through kelvra-bridge. Rounds alternate between the two
// on fresh copies of the same JPEGs: 24 MP scans (6000 × 4000), or small
// ones with KELVRA_BENCH_SMALL=1. Compositing is as the app ships it. Besides
// the times it reports the CPU time the web process spent during the
// window's runs (its compositor and rasteriser threads are in it) and the
// load average. Target: the window within 1.1 × the bridge.
// Run through bench/review_apply_bench.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { startBridge } from '../tests/e2e/lib/bridge.js';
import { click, makeJpegs, startRecorded, until, writeManifest } from '../tests/e2e/lib/batch.js';
import { enterReview, FILM, CAMERA, ZEISS, singleLens } from '../tests/e2e/lib/review.js';

const PHOTOS = Number(process.env.KELVRA_BENCH_PHOTOS || 36);
const ROUNDS = Number(process.env.KELVRA_BENCH_ROUNDS || 5);

const SMALL = process.env.KELVRA_BENCH_SMALL === '1';
const TARGET = 1.1;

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

const photos = copyFresh(windowDir);
const manifest = writeManifest(path.join(windowDir, 'manifest.json'), { photos, output_dir: path.join(windowDir, 'out') });
const app = await startRecorded({ home: makeHome(), args: ['-m', manifest] });
// The bridge, one request at a time, as the page sends them.
const bridge = startBridge(home);
const windowMs = [];
const bridgeMs = [];
const webCpu = [];
const loads = [];
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await enterReview(app, { film: FILM, camera: CAMERA, lenses: singleLens(ZEISS) });
  for (let round = 0; round < ROUNDS; round += 1) {
    copyFresh(windowDir);
    if (round > 0) {
      // A fresh review screen for every round.
      await click(app, '#review-back-button');
      await enterReview(app, { fromStep: '#lenses-step-root' });
    }
    // The screen renders its thumbnails when it opens; a user looks at it
    // before pressing the button, so the run starts once they are done.
    const thumbnailsDone = new RegExp(`Generated \\d+/${PHOTOS} previews`, 'g');
    await until('the thumbnails', () => (app.output().match(thumbnailsDone) ?? []).length > round, 900000);
    await click(app, '[data-mode="custom_date"]');
    // The custom date as the mode sets it (today); typing it would only add a chance of a typo on a busy machine.
    // Timed in the page from the pointer's click event to the completion panel.
    await app.driver.executeScript(`
      window.__applyMs = null;
      document.addEventListener('click', function started(e) {
        if (!e.target.closest('#review-apply-button')) return;
        document.removeEventListener('click', started, true);
        const t0 = e.timeStamp;
        new MutationObserver((_, obs) => {
          if (document.querySelector('#review-success-container')) { obs.disconnect(); window.__applyMs = performance.now() - t0; }
        }).observe(document.body, { childList: true, subtree: true });
      }, true);`);
    const cpu0 = webCpuSeconds(app);
    await click(app, '#review-apply-button');
    const ms = await app.run(`
      const wait = () => (window.__applyMs !== null ? done(window.__applyMs) : setTimeout(wait, 50));
      wait();`);
    windowMs.push(ms);
    webCpu.push(webCpuSeconds(app) - cpu0);
    loads.push(os.loadavg()[0]);

    // The same calls through the bridge, with the metadata the window sent.
    const results = JSON.parse(fs.readFileSync(path.join(windowDir, 'out', 'results.json'), 'utf8'));
    const bridgePhotos = copyFresh(bridgeDir);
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
    bridgeMs.push(performance.now() - t0);
    console.log(`round ${round + 1}: window ${windowMs.at(-1).toFixed(0)} ms (web process ${webCpu.at(-1).toFixed(1)} CPU-s),` +
                ` bridge ${bridgeMs.at(-1).toFixed(0)} ms, load ${loads.at(-1).toFixed(1)}`);
  }
} finally {
  bridge.stop();
  await app.stop();
}
const w = median(windowMs);
const b = median(bridgeMs);
const added = (w / b - 1) * 100;
console.log(`${PHOTOS}-photo apply run (${SMALL ? 'small scans' : '24 MP scans'}), median of ${ROUNDS} rounds,` +
            ` load average ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}:`);
console.log(`  window (click to completion panel) ${w.toFixed(0)} ms, ${(w / PHOTOS).toFixed(1)} ms per photo`);
console.log(`  kelvra-bridge (same calls) ${b.toFixed(0)} ms, ${(b / PHOTOS).toFixed(1)} ms per photo`);
console.log(`  window/bridge ratio ${(w / b).toFixed(3)} (window adds ${added.toFixed(1)} %);` +
            ` median of the rounds' own ratios ${median(windowMs.map((x, i) => x / bridgeMs[i])).toFixed(3)}`);
console.log(`  web process CPU during the window's run: median ${median(webCpu).toFixed(1)} s`);
console.log(`  target <= ${TARGET} ×: ${w / b <= TARGET ? 'met' : 'NOT met'}`);
