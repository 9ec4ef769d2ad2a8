// Typing into "Search films..." with 2,000 film presets, 50 pins and 500
// counted presets, in the real window (Xvfb, WebKitWebDriver). Each key of
// "portra 400" is sent on its own, and the time from its keydown to the
// frame that shows the list it asks for is taken twice:
//   - on the screen: the list's pixels (read from Xvfb's screen file) are
//     sampled every 2 ms, and the key's time is that of their last change;
//   - in the page: the first animation frame whose list (number of entries,
//     first and last card) is the final one, and the frame after it.
// Peer in the same run: the same keys typed into the step's Manufacturer
// field, timed to the frame that shows the field's text. Targets
// (bench/targets.mjs), on the screen and in the page: the first key of a
// search (2,000 cards to the matches) and every key that changed the list,
// medians, each within twice the peer's median.
// Run through bench/film_search_bench.sh.
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../tests/e2e/lib/batch.js';
import { bridgeCalls, film as filmRecord } from '../tests/e2e/lib/bridge.js';
import { click, findCss } from '../tests/e2e/lib/film-camera.js';
import { filmKeyOf, benchFilms } from './film_search_data.mjs';
import { median, pct, steadyCursor, timeChange } from './frames.mjs';
import { findViewport, screenLayout } from './screen.mjs';
import { targets } from './targets.mjs';

const PRESETS = Number(process.env.KELVRA_BENCH_PRESETS || 2000);
const QUERY = 'portra 400';
const ROUNDS = Number(process.env.KELVRA_BENCH_ROUNDS || 5);
// Each key shows its list within twice the time the plain field takes to show its text.
const PEER_RATIO = 2;
const SEARCH = '#film-search-input';
const PEER = 'input[placeholder="e.g., Kodak, Fujifilm, Ilford"]';
const verdicts = targets();

const home = steadyCursor(makeHome());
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
const layout = screenLayout();

const rectOf = (selector) => app.driver.executeScript(
  'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };', selector);

async function clear(selector) {
  await app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
    el.dispatchEvent(new Event('input', { bubbles: true }));`, selector);
  await new Promise((r) => setTimeout(r, 1500));
}

// Each key of the query into `selector`; `watched` is the element whose
// change shows the key's effect. Returns each key's times in ms from its keydown.
async function typeTimed(viewport, selector, watched) {
  const el = await findCss(app, selector);
  const rect = await rectOf(watched);
  await app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    if (!el.dataset.timed) {
      el.dataset.timed = '1';
      el.addEventListener('keydown', (e) => {
        window.__keyDown = performance.timeOrigin + e.timeStamp;
        // The key's own script ends when its input event has bubbled to the
        // window (the page's handlers and the render they set off have run).
        const t0 = e.timeStamp;
        window.__split = null;
        window.addEventListener('input', () => {
          const script = performance.now();
          requestAnimationFrame(() => {
            const frame = performance.now();
            setTimeout(() => { window.__split = { script: script - t0, wait: frame - script, draw: performance.now() - frame }; }, 0);
          });
        }, { once: true });
      }, true);
    }`, selector);
  const keys = [];
  for (const ch of QUERY) {
    const r = await timeChange(app, { layout, viewport, rect, selector: watched, act: () => el.sendKeys(ch), quietMs: 800 });
    const [down, split] = await app.driver.executeScript('return [window.__keyDown, window.__split];');
    const since = (t) => (t === null ? null : Math.max(0, t - down));
    keys.push({ key: ch, screen: since(r.screen), page: since(r.page), changes: r.changes, split });
  }
  await clear(selector);
  return keys;
}

try {
  await waitForElement(app, '#method-button-manual', 20000);
  await click(app, '#method-button-manual');
  await until('the film list', () => app.driver.executeScript(
    "return document.querySelectorAll('#film-preset-grid .preset-card').length > 0;"), 60000, 100);
  await new Promise((r) => setTimeout(r, 2000));
  const viewport = await findViewport(app, layout);
  await click(app, '#film-sidebar .preset-sidebar__search-toggle');
  await waitForElement(app, SEARCH);
  await new Promise((r) => setTimeout(r, 1000));

  const rounds = [];
  const peer = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    rounds.push(await typeTimed(viewport, SEARCH, '.preset-list-scroller'));
    peer.push(await typeTimed(viewport, PEER, PEER));
  }
  if (process.env.KELVRA_BENCH_VERBOSE) console.log(JSON.stringify({ rounds, peer }));
  const first = rounds.map((r) => r[0]);
  const all = rounds.flat();
  const peerAll = peer.flat();
  const f = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : '—');
  const line = (label, xs, what) => {
    const v = xs.map((k) => k[what]);
    return `  ${label}: median ${f(median(v))}, p90 ${f(pct(v, 0.9))}, worst ${f(Math.max(...v.filter((x) => x !== null)))}`;
  };
  console.log(`"${QUERY}" typed into "Search films..." with ${films.length} presets, ${ROUNDS} rounds (${all.length} keys); times from keydown:`);
  console.log(`  very first key press of the visit: screen ${f(first[0].screen)}, page ${f(first[0].page)}`);
  console.log(line('first key press of each round, on the screen', first, 'screen'));
  console.log(line('first key press of each round, in the page', first, 'page'));
  console.log(line('every key, on the screen (keys that changed the list)', all.filter((k) => k.screen !== null), 'screen'));
  console.log(line('every key, in the page', all, 'page'));
  console.log(line('peer: same keys into the Manufacturer field, on the screen', peerAll.filter((k) => k.screen !== null), 'screen'));
  console.log(line('peer, in the page', peerAll, 'page'));
  // Where a key's time goes in the page: its script (keydown to the end of
  // the render it set off), the wait for the next frame, and the drawing.
  const splitLine = (label, xs) => {
    const part = (what) => f(median(xs.filter((k) => k.split).map((k) => k.split[what])));
    console.log(`  ${label}, medians: script ${part('script')}, to the frame ${part('wait')}, drawing ${part('draw')}`);
  };
  splitLine('first key press of each round', first);
  splitLine('every key', all);
  splitLine('peer, every key', peerAll);
  // Against the plain field of the same run: the first key of a search and
  // every key that changed the list, on the screen and in the page.
  const ratio = (ours, peers) => (ours / peers).toFixed(2);
  const on = (xs, what) => xs.map((k) => k[what]);
  const changed = all.filter((k) => k.screen !== null);
  const peerShown = peerAll.filter((k) => k.screen !== null);
  for (const what of ['screen', 'page']) {
    const peerMedian = median(on(what === 'screen' ? peerShown : peerAll, what));
    const firstMedian = median(on(first, what));
    const everyMedian = median(on(what === 'screen' ? changed : all, what));
    const everyP90 = pct(on(what === 'screen' ? changed : all, what), 0.9);
    const peerP90 = pct(on(what === 'screen' ? peerShown : peerAll, what), 0.9);
    const where = what === 'screen' ? 'on the screen' : 'in the page';
    console.log(`  ratio to the peer, ${where}: first key ${ratio(firstMedian, peerMedian)} ×`
      + ` (${f(firstMedian)} against ${f(peerMedian)}), every key ${ratio(everyMedian, peerMedian)} ×, p90 against p90 ${ratio(everyP90, peerP90)} ×`);
    const peerName = 'the same keys into the Manufacturer field, every key, median';
    verdicts.ratio({ what: `${films.length} presets, the first key of a search to its list ${where}, median of ${ROUNDS}`, ours: firstMedian, peer: peerMedian,
      peerName, unit: 'ms', max: PEER_RATIO });
    verdicts.ratio({ what: `${films.length} presets, every key that changed the list ${where}, median`, ours: everyMedian, peer: peerMedian,
      peerName, unit: 'ms', max: PEER_RATIO });
  }
} finally {
  await app.stop();
}
verdicts.finish();
