// A 1,000-photo batch in the real window, several sessions in a row: the film
// and camera steps, the frame selector with all its previews, a quiet spell
// on the frame selector (the bridge says nothing while the user looks),
// every date mode on the review, and apply to the completion panel. Each
// session is a fresh app on fresh copies of the photos; the script stops at
// the first session whose app does not end with status 0 through "Return to
// Lightroom", and prints one line per session.
//
//   scripts/soak-batch-1000.sh            (KELVRA_SOAK_RUNS=10, KELVRA_SOAK_PHOTOS=1000)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';
import { waitForFile } from '../lib/review.js';

const RUNS = Number(process.env.KELVRA_SOAK_RUNS || 10);
const PHOTOS = Number(process.env.KELVRA_SOAK_PHOTOS || 1000);
const QUIET_MS = Number(process.env.KELVRA_SOAK_QUIET_MS || 12000);
const LONG = Number(process.env.KELVRA_SOAK_TIMEOUT_MS || 60 * 60 * 1000);

const work = makeHome();
const sources = path.join(work, 'sources');
fs.mkdirSync(sources, { recursive: true });
// Eight distinct small scans; the batch is copies of them, each its own photo.
const kinds = [];
for (let k = 0; k < 8; k += 1) {
  const raw = path.join(sources, `s${k}.v`);
  const jpeg = path.join(sources, `s${k}.jpg`);
  execFileSync('vips', ['black', raw, String(300 + 20 * k), '200', '--bands', '3']);
  execFileSync('vips', ['linear', raw, jpeg, '1 1 1', `${30 * k} ${200 - 20 * k} 90`]);
  fs.rmSync(raw);
  kinds.push(jpeg);
}

const clickCss = async (app, css) => (await app.driver.findElement(By.css(css))).click();
const clickButton = async (app, text) =>
  (await app.driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`))).click();
const pageText = (app, css) => app.driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.innerText : null;', css);
const enabled = (app, css) => app.driver.executeScript(
  'const b = document.querySelector(arguments[0]); return !!b && !b.disabled;', css);

async function session(n) {
  const roll = path.join(work, `roll-${n}`);
  fs.rmSync(roll, { recursive: true, force: true });
  fs.mkdirSync(roll, { recursive: true });
  const photos = [];
  for (let i = 0; i < PHOTOS; i += 1) {
    const p = path.join(roll, `frame-${String(i + 1).padStart(4, '0')}.jpg`);
    fs.copyFileSync(kinds[i % kinds.length], p);
    photos.push(p);
  }
  const manifest = writeManifest(path.join(roll, 'manifest.json'), { photos, output_dir: path.join(roll, 'out') });
  const t0 = Date.now();
  const app = await startRecorded({ home: makeHome(), args: ['-m', manifest] });
  const step = (what) => console.log(`  session ${n}: ${what} at ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  try {
    await app.driver.manage().setTimeouts({ script: LONG });
    const now = new Date().toISOString();
    await app.invoke('save_film_preset', { preset: { id: '', name: 'Kodak Portra 400', manufacturer: 'Kodak', film_name: 'Portra',
      film_stock_type: null, iso: '400', format: '35mm', icon: null, created: now, modified: now } });
    await app.invoke('save_camera_preset', { preset: { id: '', name: 'Nikon F3', manufacturer: 'Nikon', model: 'F3', serial: '',
      film_format: '35mm', supported_frame_sizes: [], interchangeable_backs: false, created: now, modified: now } });

    await waitForElement(app, '#method-button-manual', 60000);
    await clickCss(app, '#method-button-manual');
    await waitForElement(app, '#film-preset-grid .preset-card', 60000);
    await clickCss(app, '#film-preset-grid .preset-card');
    await until('film continue', () => enabled(app, '#film-continue-button'), 60000);
    await clickCss(app, '#film-continue-button');
    await waitForElement(app, '#camera-preset-grid .preset-card', 60000);
    await clickCss(app, '#camera-preset-grid .preset-card');
    await until('camera continue', () => enabled(app, '#camera-continue-button'), 60000);
    await clickCss(app, '#camera-continue-button');
    await waitForElement(app, '#lenses-step-root', 60000);

    // The frame selector with every preview.
    await (await app.driver.findElement(By.xpath("//span[contains(@class,'lenses-mode-card__title') and text()='Multiple Lenses']"))).click();
    await until('the previews', async () => /Previews ready\s*\d+ \/ \d+/.test((await pageText(app, '.preview-progress')) ?? ''), LONG, 500);
    step(`frame selector with ${PHOTOS} previews`);
    await new Promise((r) => setTimeout(r, QUIET_MS));
    await clickButton(app, 'Continue →');
    await waitForElement(app, '#review-apply-button', 60000);

    // Every date mode; the scan dates load once for the whole batch.
    for (const mode of ['file_creation', 'custom_date', 'per_frame', 'today', 'file_creation']) {
      await clickCss(app, `[data-mode="${mode}"]`);
      if (mode === 'file_creation') {
        await until('the scan dates', () => app.output().includes(`ReviewStep: Scan dates available: ${PHOTOS}`), LONG, 500);
      }
    }
    step('date modes');
    await clickCss(app, '#review-apply-button');
    await waitForElement(app, '#review-success-container', LONG);
    step('applied');
    // The completion panel shows before the results file is written.
    const resultsFile = path.join(roll, 'out', 'results.json');
    await waitForFile(resultsFile, LONG);
    const results = JSON.parse(fs.readFileSync(resultsFile, 'utf8'));
    const written = results.processed_photos.filter((p) => p.status === 'success').length;
    // The app may end before WebDriver answers the click.
    await clickCss(app, '#review-return-button').catch(() => {});
    const status = await app.exitStatus(60000);
    return { status, written };
  } finally {
    await app.stop();
  }
}

let failed = false;
for (let n = 1; n <= RUNS; n += 1) {
  let outcome;
  try {
    outcome = await session(n);
  } catch (e) {
    outcome = { status: 'error', error: String(e && e.message ? e.message : e) };
  }
  const ok = outcome.status === '0' && outcome.written === PHOTOS;
  console.log(`session ${n} of ${RUNS}: ${ok ? 'ok' : 'FAILED'}: exit status ${outcome.status}, `
    + `${outcome.written ?? 0} of ${PHOTOS} photos written${outcome.error ? `, ${outcome.error}` : ''}`);
  if (!ok) {
    failed = true;
    break;
  }
}
fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
console.log(failed ? 'soak FAILED' : `soak passed: ${RUNS} sessions of ${PHOTOS} photos in a row`);
process.exit(failed ? 1 : 0);
