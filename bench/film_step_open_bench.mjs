// Opening the film step with 20 and with 2,000 film presets (a tenth of them
// pinned or counted), in the real window (Xvfb, WebKitWebDriver): from the
// click on "Manual" in the workflow choice to the frame that shows the step
// with its list. Taken on the screen (the window's pixels, read from Xvfb's
// screen file every 2 ms: the time of their last change, animations of the
// step's entrance included) and in the page (the first animation frame whose
// list is the final one, and the frame after it). Each run starts the app
// afresh; the two sizes take turns so that load on the machine falls on
// both alike. Target: 2,000 presets open within 1.2 x the time of 20, on
// the screen (bench/targets.mjs).
// Run through bench/film_step_open_bench.sh.
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../tests/e2e/lib/batch.js';
import { bridgeCalls, film as filmRecord } from '../tests/e2e/lib/bridge.js';
import { click } from '../tests/e2e/lib/film-camera.js';
import { filmKeyOf, benchFilms } from './film_search_data.mjs';
import { median, steadyCursor, timeChange } from './frames.mjs';
import { findViewport, screenLayout } from './screen.mjs';
import { targets } from './targets.mjs';

const RUNS = Number(process.env.KELVRA_BENCH_RUNS || 5);
const SIZES = [20, 2000];
const RATIO_TARGET = 1.2;
const verdicts = targets();

function prepare(n) {
  const home = steadyCursor(makeHome());
  const films = benchFilms(n);
  bridgeCalls(home, films.map((f) => ['save_film_preset', { preset: filmRecord(f) }]));
  const usage = [];
  const marked = Math.max(2, Math.floor(n / 40));
  for (const f of films.slice(0, marked)) usage.push(['set_preset_pinned', { kind: 'film', key: filmKeyOf(f), pinned: true }]);
  films.slice(0, marked * 10).forEach((f, i) => {
    const record = { record: { camera_key: null, film_key: filmKeyOf(f), lens_keys: [] } };
    usage.push(['record_preset_usage', record]);
    if (i % 5 === 0) usage.push(['record_preset_usage', record]);
  });
  bridgeCalls(home, usage);
  const dir = path.join(home, 'Batch');
  fs.mkdirSync(dir, { recursive: true });
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode: 'helper' });
  return { n, home, manifest };
}

const layout = screenLayout();
let viewport = null;

async function once(setup) {
  const app = await startRecorded({ home: setup.home, args: ['-m', setup.manifest] });
  try {
    await waitForElement(app, '#method-button-manual', 30000);
    await new Promise((r) => setTimeout(r, 1500));
    if (!viewport) viewport = await findViewport(app, layout);
    await app.driver.executeScript(`
      document.addEventListener('click', (e) => { window.__clicked = performance.timeOrigin + e.timeStamp; }, { capture: true, once: true });`);
    // The window, less the strip at its right edge where the form pane's
    // overlay scroll bar fades in and out.
    const rect = await app.driver.executeScript('return { x: 0, y: 0, width: window.innerWidth - 16, height: window.innerHeight };');
    const r = await timeChange(app, {
      layout, viewport, rect, selector: '#film-sidebar', act: () => click(app, '#method-button-manual'), quietMs: 1500, maxMs: 60000,
    });
    await until('the film list', () => app.driver.executeScript(
      "return document.querySelectorAll('#film-preset-grid .preset-card').length > 0;"), 60000, 100);
    const clicked = await app.driver.executeScript('return window.__clicked;');
    return { screen: r.screen - clicked, page: r.page - clicked };
  } finally {
    await app.stop();
  }
}

const setups = SIZES.map(prepare);
const results = new Map(SIZES.map((n) => [n, []]));
await once(setups[0]); // file and font caches warm; not counted
for (let i = 0; i < RUNS; i += 1) {
  for (const s of setups) results.get(s.n).push(await once(s));
}
const f = (x) => `${x.toFixed(0)} ms`;
const m = {};
for (const n of SIZES) {
  const rs = results.get(n);
  m[n] = { screen: median(rs.map((r) => r.screen)), page: median(rs.map((r) => r.page)) };
  console.log(`${String(n).padStart(5)} presets: click -> step shown on the screen: median ${f(m[n].screen)} `
    + `(runs ${rs.map((r) => r.screen.toFixed(0)).join(', ')}); in the page: median ${f(m[n].page)}`);
}
console.log(`2,000 / 20 presets, in the page: ${(m[2000].page / m[20].page).toFixed(2)} x`);
verdicts.ratio({ what: `"Manual" to the film step and its list on the screen, 2,000 presets, median of ${RUNS}`, ours: m[2000].screen, peer: m[20].screen,
  peerName: 'the same with 20 presets', unit: 'ms', max: RATIO_TARGET });
verdicts.finish();
