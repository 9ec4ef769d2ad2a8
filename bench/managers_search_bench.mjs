// Time from a key press in "Search cameras..." to the frame that shows the
// camera manager's new list, with 2,000 stored cameras (the debug-log lines
// the search writes included). Keys are real WebDriver key presses; each
// query is typed into an empty field, so every key changes the shown list.
// Each key is timed from its keydown twice: on the screen (the list's pixels,
// read from Xvfb's screen file every 2 ms: the time of their last change) and
// in the page (the first animation frame whose list is the final one, and the
// frame after it); the next key is sent once both have been still for 0.8 s.
// Peer in the same run and window: the same keys typed into the camera
// form's Manufacturer field, timed to the frame that shows the field's text.
// Target: the median on the screen within 50 ms (bench/targets.mjs).
// Run through bench/managers_search_bench.sh.
import path from 'node:path';
import { By, Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { makeHome } from '../tests/e2e/lib/app.js';
import { makeJpegs, startRecorded, until, writeManifest } from '../tests/e2e/lib/batch.js';
import { bridgeCalls, camera } from '../tests/e2e/lib/bridge.js';
import { median, pct, steadyCursor, timeChange } from './frames.mjs';
import { findViewport, screenLayout } from './screen.mjs';
import { targets } from './targets.mjs';

const COUNT = 2000;
const TARGET_MS = 50;
const QUERIES = ['nikon f3', 'canon ae-1 12', 'mamiya 7', 'leica m6 35mm', 'pentax 67'];
const MAKERS = [['Nikon', 'F3'], ['Canon', 'AE-1'], ['Mamiya', 'RB67'], ['Leica', 'M6'], ['Pentax', '67'], ['Olympus', 'OM-1']];
const FORMATS = ['35mm', 'medium_format', 'large_format', 'aps'];
const PEER = 'input.form-input[placeholder="e.g., Nikon, Canon"]';
const verdicts = targets();

const home = steadyCursor(makeHome());
const presets = [];
for (let i = 0; i < COUNT; i += 1) {
  const [manufacturer, model] = MAKERS[i % MAKERS.length];
  presets.push(['save_camera_preset', { preset: camera({
    manufacturer, model, serial: String(100000 + i), name: `${manufacturer} ${model} #${i}`,
    film_format: FORMATS[i % FORMATS.length], supported_frame_sizes: i % 3 ? ['24x36'] : [],
  }) }]);
}
bridgeCalls(home, presets);

const dir = path.join(home, 'Batch');
const manifest = writeManifest(path.join(dir, 'manifest.json'), {
  photos: makeJpegs(dir, 1), mode: 'camera', lockFile: path.join(dir, 'helper.lock'),
});
const app = await startRecorded({ home, args: ['-m', manifest] });
const layout = screenLayout();
const samples = [];
const peer = [];
try {
  await until('the list', () => app.driver.executeScript(
    "const h = document.querySelector('.manage-section h3'); return h && h.innerText.includes('(2000)');"), 30000);
  await new Promise((r) => setTimeout(r, 1500));
  const viewport = await findViewport(app, layout);
  await app.driver.executeScript(`
    const input = document.querySelector('.search-input');
    input.addEventListener('keydown', (e) => { window.__keyDown = performance.timeOrigin + e.timeStamp; }, true);`);
  // The section at the top of the window, and the part of its list inside the window.
  await app.driver.executeScript("document.querySelector('.manage-section').scrollIntoView({ block: 'start' });");
  await new Promise((r) => setTimeout(r, 1000));
  const rect = await app.driver.executeScript(`
    const r = document.querySelector('.manage-section .preset-cards-grid').getBoundingClientRect();
    const top = Math.max(0, r.top);
    return { x: Math.max(0, r.left), y: top, width: Math.min(window.innerWidth, r.right) - Math.max(0, r.left), height: window.innerHeight - top };`);
  const input = await app.driver.findElement(By.css('.search-input'));
  for (const q of QUERIES) {
    for (const [i, ch] of [...q].entries()) {
      const r = await timeChange(app, { layout, viewport, rect, selector: '.manage-section', act: () => input.sendKeys(ch), quietMs: 800 });
      const down = await app.driver.executeScript('return window.__keyDown;');
      samples.push({ first: i === 0, screen: r.screen === null ? null : Math.max(0, r.screen - down), page: Math.max(0, r.page - down) });
    }
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await new Promise((r) => setTimeout(r, 1500));
  }
  // The peer: the same keys into the form's Manufacturer field, in view.
  await app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    el.scrollIntoView({ block: 'center' });
    el.addEventListener('keydown', (e) => { window.__keyDown = performance.timeOrigin + e.timeStamp; }, true);`, PEER);
  await new Promise((r) => setTimeout(r, 1000));
  const field = await app.driver.findElement(By.css(PEER));
  const fieldRect = await app.driver.executeScript(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };', PEER);
  for (const q of QUERIES) {
    for (const ch of q) {
      const r = await timeChange(app, { layout, viewport, rect: fieldRect, selector: PEER, act: () => field.sendKeys(ch), quietMs: 800 });
      const down = await app.driver.executeScript('return window.__keyDown;');
      peer.push({ screen: r.screen === null ? null : Math.max(0, r.screen - down), page: Math.max(0, r.page - down) });
    }
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await new Promise((r) => setTimeout(r, 1500));
  }
} finally {
  await app.stop();
}

const f = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : '—');
const line = (label, xs) => `  ${label}: median ${f(median(xs))}, p90 ${f(pct(xs, 0.9))}, worst ${f(Math.max(...xs.filter((x) => x !== null)))}`;
console.log(`camera manager search, ${COUNT} cameras, ${samples.length} key presses, times from keydown:`);
console.log(line('on the screen, keys that changed the shown list', samples.map((k) => k.screen).filter((x) => x !== null)));
console.log(line('on the screen, first key of each query', samples.filter((k) => k.first).map((k) => k.screen)));
console.log(line('in the page', samples.map((k) => k.page)));
console.log(line('peer: the same keys into the Manufacturer field, on the screen', peer.map((k) => k.screen).filter((x) => x !== null)));
console.log(line('peer, in the page', peer.map((k) => k.page)));
verdicts.figure({ what: `camera manager search, ${COUNT} cameras, a key to the new list on the screen, median of ${samples.length} keys`,
  ours: median(samples.map((k) => k.screen)), unit: 'ms', max: TARGET_MS,
  peer: median(peer.map((k) => k.screen)), peerName: 'the same keys into the form\'s Manufacturer field' });
verdicts.finish();
