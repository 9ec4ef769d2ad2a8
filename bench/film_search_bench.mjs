// Typing into "Search films..." with 2,000 film presets, 50 pins and 500
// counted presets, in the real window (Xvfb, WebKitWebDriver). Each key of
// "portra 400" is sent on its own; the time from its keydown to the next
// painted frame is measured inside the page. Target: median <= 50 ms, worst
// <= 250 ms. Peer: the same keys typed into the step's Manufacturer field.
// Run through bench/film_search_bench.sh.
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../tests/e2e/lib/batch.js';
import { bridgeCalls, film as filmRecord } from '../tests/e2e/lib/bridge.js';
import { cardTitles, click, findCss } from '../tests/e2e/lib/film-camera.js';
import { filmKeyOf, benchFilms } from './film_search_data.mjs';

const PRESETS = Number(process.env.KELVRA_BENCH_PRESETS || 2000);
const QUERY = 'portra 400';
const ROUNDS = Number(process.env.KELVRA_BENCH_ROUNDS || 5);

const home = makeHome();
const films = benchFilms(PRESETS);
const t0 = Date.now();
bridgeCalls(home, films.map((f) => ['save_film_preset', { preset: filmRecord(f) }]));
const usage = [];
for (const f of films.slice(0, 50)) usage.push(['set_preset_pinned', { kind: 'film', key: filmKeyOf(f), pinned: true }]);
films.slice(0, 500).forEach((f, i) => {
  const record = { record: { camera_key: null, film_key: filmKeyOf(f), lens_keys: [] } };
  usage.push(['record_preset_usage', record]);
  if (i % 5 === 0) usage.push(['record_preset_usage', record]);
});
bridgeCalls(home, usage);
console.log(`prepared ${films.length} film presets, 50 pins, 500 counted keys in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

const dir = path.join(home, 'Batch');
const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode: 'helper' });
const app = await startRecorded({ home, args: ['-m', manifest] });

// Times every keydown on `selector` to the frame painted after it, and to
// the last change of the preset list that the key caused.
const INSTALL = `
  const el = document.querySelector(arguments[0]);
  window.__keyTimes = [];
  window.__settled = [];
  if (!el.dataset.timed) {
    el.dataset.timed = '1';
    el.addEventListener('keydown', () => {
      const start = performance.now();
      window.__keyStart = start;
      requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - start), 0));
    }, true);
  }
  if (!window.__listObserver) {
    window.__listObserver = new MutationObserver(() => { window.__lastChange = performance.now(); });
    window.__listObserver.observe(document.getElementById('film-sidebar'), { childList: true, subtree: true, characterData: true });
  }
  done();`;

async function typeTimed(selector) {
  const el = await findCss(app, selector);
  await app.run(INSTALL, selector);
  for (const ch of QUERY) {
    const before = await app.driver.executeScript('return window.__keyTimes.length;');
    await el.sendKeys(ch);
    await until('the frame after the key', async () => (await app.driver.executeScript('return window.__keyTimes.length;')) > before, 10000, 5);
    // Let the list finish; the key's last list change counts as settled.
    await new Promise((r) => setTimeout(r, 250));
    await app.driver.executeScript(`
      const frame = window.__keyTimes[window.__keyTimes.length - 1];
      const change = (window.__lastChange ?? 0) - window.__keyStart;
      window.__settled.push(Math.max(frame, change));`);
  }
  const times = await app.driver.executeScript('return { frames: window.__keyTimes, settled: window.__settled };');
  await app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
    el.dispatchEvent(new Event('input', { bubbles: true }));`, selector);
  await new Promise((r) => setTimeout(r, 500));
  return times;
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

try {
  await waitForElement(app, '#method-button-manual', 20000);
  await click(app, '#method-button-manual');
  await until('all cards', async () => (await cardTitles(app, '#film-preset-grid')).length === films.length, 60000, 200);
  await click(app, '#film-sidebar .preset-sidebar__search-toggle');
  await waitForElement(app, '#film-search-input');

  // One untimed round first: the page's code and fonts warm up as on any
  // first use.
  await typeTimed('#film-search-input');
  await typeTimed('input[placeholder="e.g., Kodak, Fujifilm, Ilford"]');
  const search = [];
  const settled = [];
  const peer = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const s = await typeTimed('#film-search-input');
    search.push(...s.frames);
    settled.push(...s.settled);
    peer.push(...(await typeTimed('input[placeholder="e.g., Kodak, Fujifilm, Ilford"]')).frames);
  }
  if (process.env.KELVRA_BENCH_VERBOSE) console.log(JSON.stringify({ search, settled, peer }));
  const shown = await cardTitles(app, '#film-preset-grid');
  const f = (x) => x.toFixed(1);
  console.log(`"${QUERY}" typed into "Search films..." with ${films.length} presets, ${ROUNDS} rounds after one warm-up round (${search.length} keys):`);
  console.log(`  keydown to next painted frame: median ${f(pct(search, 0.5))} ms, p90 ${f(pct(search, 0.9))} ms, worst ${f(Math.max(...search))} ms`);
  console.log(`  keydown to the list's last change: median ${f(pct(settled, 0.5))} ms, worst ${f(Math.max(...settled))} ms`);
  console.log(`  peer (same keys into the Manufacturer field): median ${f(pct(peer, 0.5))} ms, worst ${f(Math.max(...peer))} ms` +
              ` (search/peer median ratio ${(pct(search, 0.5) / pct(peer, 0.5)).toFixed(2)})`);
  console.log(`  target median <= 50 ms: ${pct(search, 0.5) <= 50 ? 'met' : 'NOT met'}; worst <= 250 ms: ${Math.max(...search) <= 250 ? 'met' : 'NOT met'}`);
  console.log(`  cards listed after the search is cleared: ${shown.length}`);
} finally {
  await app.stop();
}
