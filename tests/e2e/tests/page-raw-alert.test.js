// A batch of camera raw files: the page stops at the raw-file alert, and
// every way of closing it ends the application without touching the batch.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, writeManifest } from '../lib/batch.js';

const TITLE = '⚠️ Proprietary RAW Files Detected';
const message = (names) => [
  '⚠️ Proprietary RAW files detected!',
  '',
  'The following files need to be converted to DNG format before processing:',
  '',
  names,
  '',
  'Please use Lightroom\'s "Convert Photos to DNG" feature first, then run Kelvra again.',
  '',
  'This ensures the converted files are properly integrated into Lightroom\'s catalog.',
].join('\n');

// A raw-named file, a DNG and a JPEG scan: only the raw names are listed.
function makeRawBatch(home) {
  const dir = path.join(home, 'Raw Batch');
  const [jpeg] = makeJpegs(dir, 1);
  const raws = ['IMG_0001.CR2', 'DSC 0002.nef', 'frame.dng'].map((n) => {
    const f = path.join(dir, n);
    fs.writeFileSync(f, 'not really a raw file');
    return f;
  });
  const lock = path.join(dir, 'raw.lock');
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: [...raws, jpeg], lockFile: lock });
  return { dir, lock, manifest, files: fs.readdirSync(dir).sort() };
}

async function openAlert(home) {
  const batch = makeRawBatch(home);
  const app = await startRecorded({ home, args: ['-m', batch.manifest] });
  await waitForElement(app, '.modal-overlay .modal-alert');
  await until('the heartbeat', () => fs.existsSync(batch.lock));
  return { app, batch };
}

describe('the raw-file alert', () => {
  let app;
  let batch;

  before(async () => {
    ({ app, batch } = await openAlert(makeHome()));
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('it names the raw files with the exact texts over the workflow step', async () => {
    assert.equal(await textOf(app, '.modal-title'), TITLE);
    assert.equal(await textOf(app, '.modal-message'), message('IMG_0001.CR2, DSC 0002.nef'));
    assert.equal(await textOf(app, '.modal-actions'), 'OK');
    const shape = await app.driver.executeScript(`
      const q = (s) => document.querySelector(s);
      return {
        overlays: document.querySelectorAll('.modal-overlay').length,
        box: q('.modal-overlay > div').className,
        button: q('.modal-actions button').className,
        close: q('.modal-header .modal-close svg path').getAttribute('d'),
        under: !!q('#method-step'),
      };`);
    assert.deepEqual(shape, {
      overlays: 1,
      box: 'modal-content modal-alert modal-alert-error',
      button: 'modal-button modal-button-primary',
      close: 'M18 6L6 18M6 6l12 12',
      under: true,
    });
    await app.screenshot('page-raw-alert');
  });

  test('the dialog has the shared look: dimmed window, centred box, red title, purple button', async () => {
    const look = await app.driver.executeScript(`
      const css = (s) => getComputedStyle(document.querySelector(s));
      const o = css('.modal-overlay'), c = css('.modal-content'), t = css('.modal-title'), b = css('.modal-button');
      const box = document.querySelector('.modal-content').getBoundingClientRect();
      return {
        overlay: [o.position, o.backgroundColor, o.zIndex],
        content: [c.maxWidth, c.borderRadius, c.overflowY],
        title: [t.fontSize, t.fontWeight, t.color],
        button: [b.backgroundColor, b.color, b.minWidth],
        message: css('.modal-message').whiteSpace,
        centred: Math.abs(box.left + box.width / 2 - innerWidth / 2) < 2 && Math.abs(box.top + box.height / 2 - innerHeight / 2) < 2,
        fits: box.width <= 500 && box.height <= innerHeight * 0.8 + 1,
        font: css('.modal-message').fontFamily,
      };`);
    assert.deepEqual(look.overlay, ['fixed', 'rgba(0, 0, 0, 0.7)', '1000']);
    assert.deepEqual(look.content, ['500px', '8px', 'auto']);
    assert.equal(look.title[0], '18px');
    assert.equal(look.title[1], '600');
    assert.notEqual(look.title[2], 'rgb(255, 255, 255)', 'the error type colours the title');
    assert.equal(look.button[1], 'rgb(255, 255, 255)');
    assert.equal(look.button[2], '80px');
    assert.equal(look.message, 'pre-wrap');
    assert.equal(look.centred, true);
    assert.equal(look.fits, true);
    assert.match(look.font, /Lato/);
  });

  test('a click inside the box leaves it open; OK ends the app and leaves the batch as it was', async () => {
    await app.driver.findElement(By.css('.modal-message')).click();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await textOf(app, '.modal-title'), TITLE);
    const before = fs.readFileSync(batch.manifest, 'utf8');
    await app.driver.findElement(By.css('.modal-actions button')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    // No clean-up and no lock release: the raw alert only ends the session.
    assert.deepEqual(fs.readdirSync(batch.dir).sort(), [...batch.files, 'raw.lock'].sort());
    assert.equal(fs.readFileSync(batch.manifest, 'utf8'), before);
  });
});

describe('the other ways out of the raw-file alert', () => {
  const ways = [
    ['the close mark', (app) => app.driver.findElement(By.css('.modal-close')).click()],
    // The overlay's centre is the box, so click its top-left corner.
    ['a click on the dimmed surroundings', async (app) => {
      const overlay = await app.driver.findElement(By.css('.modal-overlay'));
      const { width, height } = await overlay.getRect();
      await app.driver.actions().move({ origin: overlay, x: Math.round(-width / 2) + 10, y: Math.round(-height / 2) + 10 })
        .click().perform();
    }],
  ];
  for (const [name, close] of ways) {
    test(`${name} ends the app with 0 and leaves the batch`, async () => {
      const { app, batch } = await openAlert(makeHome());
      try {
        await close(app).catch(() => {});
        assert.equal(await app.exitStatus(), '0');
        assert.equal(fs.existsSync(batch.manifest), true);
        assert.equal(fs.existsSync(batch.lock), true);
      } finally {
        await app.stop();
      }
    });
  }
});

// Canon CRW and Minolta MRW are raws like the others: written in place they
// are damaged (the MRW no longer opens), so they stop the batch as well.
test('a batch of CRW and MRW files raises the raw-file alert and ends without touching them', async () => {
  const home = makeHome();
  const dir = path.join(home, 'Old Raws');
  const [jpeg] = makeJpegs(dir, 1);
  const raws = ['CRW_0001.CRW', 'PICT0002.MRW', 'crw_0003.crw'].map((n) => {
    const f = path.join(dir, n);
    fs.writeFileSync(f, `raw data of ${n}`);
    return f;
  });
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: [jpeg, ...raws] });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  try {
    await waitForElement(app, '.modal-overlay .modal-alert');
    assert.equal(await textOf(app, '.modal-title'), TITLE);
    assert.equal(await textOf(app, '.modal-message'), message('CRW_0001.CRW, PICT0002.MRW, crw_0003.crw'));
    await app.driver.findElement(By.css('.modal-actions button')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    for (const f of raws) assert.equal(fs.readFileSync(f, 'utf8'), `raw data of ${path.basename(f)}`);
  } finally {
    await app.stop();
  }
});
