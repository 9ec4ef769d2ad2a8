// Time from a key press in "Search cameras..." to the next painted frame of
// the camera manager's list, with 2,000 stored cameras (the debug-log lines
// the search writes included). The page notes each keydown's time stamp and
// the moment after the frame that follows it (a requestAnimationFrame, then a
// task posted from it, which runs once that frame is painted). Keys are real
// WebDriver key presses; each query is typed into an empty field, so every
// key changes the shown list.
import path from 'node:path';
import { By, Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { makeHome } from '../tests/e2e/lib/app.js';
import { makeJpegs, startRecorded, until, writeManifest } from '../tests/e2e/lib/batch.js';
import { bridgeCalls, camera } from '../tests/e2e/lib/bridge.js';

const COUNT = 2000;
const TARGET_MS = 50;
const QUERIES = ['nikon f3', 'canon ae-1 12', 'mamiya 7', 'leica m6 35mm', 'pentax 67'];
const MAKERS = [['Nikon', 'F3'], ['Canon', 'AE-1'], ['Mamiya', 'RB67'], ['Leica', 'M6'], ['Pentax', '67'], ['Olympus', 'OM-1']];
const FORMATS = ['35mm', 'medium_format', 'large_format', 'aps'];

const home = makeHome();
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
const samples = [];
try {
  await until('the list', () => app.driver.executeScript(
    "const h = document.querySelector('.manage-section h3'); return h && h.innerText.includes('(2000)');"), 30000);
  await app.driver.executeScript(`
    window.__keyTimes = [];
    const input = document.querySelector('.search-input');
    input.addEventListener('keydown', (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => window.__keyTimes.push(performance.now() - start);
        ch.port2.postMessage(0);
      });
    });`);
  const input = await app.driver.findElement(By.css('.search-input'));
  for (const q of QUERIES) {
    for (const ch of q) {
      await input.sendKeys(ch);
      await new Promise((r) => setTimeout(r, 30));
    }
    await new Promise((r) => setTimeout(r, 200));
    const got = await app.driver.executeScript('const t = window.__keyTimes; window.__keyTimes = []; return t;');
    samples.push(...got);
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await new Promise((r) => setTimeout(r, 300));
    await app.driver.executeScript('window.__keyTimes = [];');
  }
} finally {
  await app.stop();
}

const sorted = [...samples].sort((a, b) => a - b);
const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
console.log(`camera manager search, ${COUNT} cameras, ${samples.length} key presses`);
console.log(`  median ${median.toFixed(1)} ms, p90 ${pick(0.9).toFixed(1)} ms, worst ${sorted.at(-1).toFixed(1)} ms (target median <= ${TARGET_MS} ms)`);
