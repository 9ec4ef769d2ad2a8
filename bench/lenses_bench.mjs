// Frame selector, previews cached: the time from the click on the lenses
// step's "Multiple Lenses" card to the frame after which all 72 previews are
// announced and the thumbnails of the drawn rows (those in view and a
// margin) are loaded and decoded, timed in the page of the real window. A first
// opening fills the preview cache and is not counted; each run then goes
// "← Back" and clicks the card again (a fresh preview load that the cache
// answers). Peer in the same run: the same 72 cached previews put into 72
// plain image elements by a script of the page, which is what the screen
// cannot do faster than. Target: at most 1.5 s (bench/targets.mjs).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { startRecorded, writeManifest, waitForElement } from '../tests/e2e/lib/batch.js';
import { toLensesStep } from '../tests/e2e/lib/lenses.js';
import { targets } from './targets.mjs';

const RUNS = Number(process.env.KELVRA_BENCH_RUNS || 7);
const FRAMES = 72;
const TARGET_MS = 1500;
const verdicts = targets();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const home = makeHome();
const dir = path.join(home, 'scans');
fs.mkdirSync(dir, { recursive: true });
// One 24 MP scan (6000 x 4000, a gradient with some grain), copied: every
// copy is its own photo with its own cache entry.
const first = path.join(dir, 'frame-01.jpg');
execFileSync('vips', ['xyz', path.join(dir, 'xy.v'), '6000', '4000']);
execFileSync('vips', ['extract_band', path.join(dir, 'xy.v'), path.join(dir, 'x.v'), '0']);
execFileSync('vips', ['gaussnoise', path.join(dir, 'n.v'), '6000', '4000', '--sigma', '12', '--mean', '0']);
execFileSync('vips', ['add', path.join(dir, 'x.v'), path.join(dir, 'n.v'), path.join(dir, 's.v')]);
execFileSync('vips', ['linear', path.join(dir, 's.v'), path.join(dir, 'g.v'), '0.04', '10']);
execFileSync('vips', ['bandjoin', `${path.join(dir, 'g.v')} ${path.join(dir, 'g.v')} ${path.join(dir, 'g.v')}`, path.join(dir, 'rgb.v')]);
execFileSync('vips', ['cast', path.join(dir, 'rgb.v'), path.join(dir, 'u.v'), 'uchar']);
execFileSync('vips', ['jpegsave', path.join(dir, 'u.v'), first, '--Q', '90']);
for (const f of ['xy.v', 'x.v', 'n.v', 's.v', 'g.v', 'rgb.v', 'u.v']) fs.rmSync(path.join(dir, f));
const photos = [first];
for (let i = 2; i <= FRAMES; i += 1) {
  const p = path.join(dir, `frame-${String(i).padStart(2, '0')}.jpg`);
  fs.copyFileSync(first, p);
  photos.push(p);
}
const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper' });
const app = await startRecorded({ home, args: ['-m', manifest] });

// Clicks the card and waits, in the page, for every preview announced and
// the drawn thumbnails decoded, then the next frame drawn; resolves to the
// milliseconds taken.
const OPEN_AND_TIME = `
  const done = arguments[arguments.length - 1];
  const card = [...document.querySelectorAll('.lenses-mode-card')].find((c) => c.textContent.includes('Multiple Lenses'));
  const t0 = performance.now();
  card.click();
  const check = async () => {
    const ready = document.querySelector('.filmstrip-header .preview-progress--done');
    const imgs = [...document.querySelectorAll('img.filmstrip-frame__thumb')];
    if (ready && imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0)) {
      try { await Promise.all(imgs.map((i) => i.decode())); } catch (e) { done({ error: String(e) }); return; }
      requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - t0 })));
      return;
    }
    if (performance.now() - t0 > 60000) { done({ error: 'timed out with ' + imgs.length + ' thumbnails' }); return; }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

// The peer: the same files in plain image elements, no screen around them.
const PEER = `
  const done = arguments[arguments.length - 1];
  const urls = arguments[0];
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;inset:0;display:flex;flex-wrap:wrap;z-index:9999;background:#000';
  const t0 = performance.now();
  const imgs = urls.map((u) => { const i = new Image(); i.style.cssText = 'width:120px;height:80px;object-fit:contain'; i.src = u + '?peer=' + t0; box.appendChild(i); return i; });
  document.body.appendChild(box);
  Promise.all(imgs.map((i) => i.decode())).then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
    const ms = performance.now() - t0; box.remove(); done({ ms });
  })), (e) => { box.remove(); done({ error: String(e) }); });`;

const back = () => app.driver.executeScript(`
  const b = [...document.querySelectorAll('button')].find((x) => x.textContent === '← Back');
  b.click();`);

try {
  await toLensesStep(app);
  await waitForElement(app, '.lenses-mode-card');
  // Fills the preview cache.
  const warm = await app.driver.executeAsyncScript(OPEN_AND_TIME);
  if (warm.error) throw new Error(warm.error);
  console.log(`first opening (previews rendered): ${warm.ms.toFixed(0)} ms`);
  // The rows below the view are drawn as the strips scroll to them.
  const urls = await app.run(`
    const seen = new Set();
    const g = document.querySelector('.filmstrip-grid');
    const step = () => {
      document.querySelectorAll('img.filmstrip-frame__thumb').forEach((i) => seen.add(i.getAttribute('src')));
      if (g.scrollTop + g.clientHeight >= g.scrollHeight - 1) { g.scrollTop = 0; done([...seen]); return; }
      g.scrollTop += 300;
      requestAnimationFrame(() => requestAnimationFrame(step));
    };
    step();`);
  if (urls.length !== FRAMES) throw new Error(`${urls.length} thumbnails of ${FRAMES}`);
  await back();
  const rows = [];
  const peers = [];
  for (let i = 0; i < RUNS; i += 1) {
    await waitForElement(app, '.lenses-mode-card');
    const r = await app.driver.executeAsyncScript(OPEN_AND_TIME);
    if (r.error) throw new Error(r.error);
    rows.push(r.ms);
    await back();
    const p = await app.driver.executeAsyncScript(PEER, urls);
    if (p.error) throw new Error(p.error);
    peers.push(p.ms);
    console.log(`run ${i + 1}: frame selector ${r.ms.toFixed(0)} ms, peer ${p.ms.toFixed(0)} ms`);
  }
  const m = median(rows);
  const pm = median(peers);
  console.log(`"Multiple Lenses" -> ${FRAMES} previews ready, the drawn thumbnails painted (previews cached): median ${m.toFixed(0)} ms over ${RUNS} runs; `
    + `peer (plain images) ${pm.toFixed(0)} ms`);
  verdicts.figure({ what: `"Multiple Lenses" to ${FRAMES} cached previews painted, median of ${RUNS}`, ours: m, unit: 'ms', max: TARGET_MS,
    peer: pm, peerName: `${FRAMES} plain images of the same previews` });
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
}
verdicts.finish();
