// A batch handed over on the command line, as the plug-in starts the app:
// the workflow step shows, the lock file beats every five seconds and is
// released when the user leaves; the process then ends with status 0.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';

// A click that ends the application may lose its own reply.
async function clickAndLeave(app, selector) {
  await app.driver.findElement(By.css(selector)).click().catch(() => {});
}

describe('a batch from the command line', () => {
  let app;
  let dir;
  let manifest;
  let lock;
  let photos;

  before(async () => {
    const home = makeHome();
    dir = path.join(home, 'Lightroom Batch');
    photos = makeJpegs(dir, 3);
    lock = path.join(dir, 'helper.lock');
    manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper', lockFile: lock });
    app = await startRecorded({ home, args: ['-m', manifest] });
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the first poll loads the batch and the workflow step shows', async () => {
    await waitForElement(app, '#method-step');
    assert.equal(await textOf(app, '#method-step-header h2'), 'Select Workflow');
    assert.equal(await textOf(app, '#method-step-header p'), 'How would you like to add metadata to your 3 photos?');
    assert.match(await textOf(app, '#method-button-manual'), /Manual Entry/);
    assert.equal(await app.driver.findElement(By.css('#method-button-kvdata')).isEnabled(), false);
    assert.equal(await textOf(app, '#header-cancel-button'), 'Cancel & Return to Lightroom');
    assert.equal(await textOf(app, '.app-header h1'), 'Lightroom Plugin');
    assert.match(await textOf(app, '#build-stamp'), /^v0\.1\.0 · \d{4}-\d\d-\d\d [0-9a-f]+$/);
    // Nothing of the raw-file alert or the waiting screen is left over.
    assert.equal(await textOf(app, '.modal-overlay'), null);
    assert.equal(await textOf(app, '#waiting-screen'), null);
    // The images are painted, not broken.
    const images = await app.driver.executeScript(
      "return [...document.querySelectorAll('#app-root img')].map((i) => [i.complete, i.naturalWidth > 0]);");
    assert.ok(images.length >= 3);
    assert.ok(images.every(([done, painted]) => done && painted), JSON.stringify(images));
    // The start-up benchmark reads this mark: one, after the first paint.
    const marks = await until('the paint mark', () => app.driver.executeScript(`
      const m = performance.getEntriesByName('batch-screen-painted');
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return m.length ? m.map((e) => e.startTime > fcp.startTime) : null;`));
    assert.deepEqual(marks, [true]);
    await app.screenshot('page-batch-loaded');
  });

  test('the lock file is written at once and then every five seconds', async () => {
    const first = await until('the lock file', () => fs.existsSync(lock) && fs.statSync(lock));
    const stamp = fs.readFileSync(lock, 'utf8');
    assert.match(stamp, /^[1-9]\d*$/);
    assert.ok(Math.abs(Number(stamp) - Date.now() / 1000) < 30, stamp);
    const beat = await until('the next beat', () => {
      const s = fs.existsSync(lock) && fs.statSync(lock);
      return s && s.mtimeMs > first.mtimeMs ? s : null;
    }, 60000, 100);
    // The five-second interval itself is the page tests' (fake clock): here a
    // busy machine delays either beat, so only a burst of beats is a fault.
    const gap = (beat.mtimeMs - first.mtimeMs) / 1000;
    assert.ok(gap > 1, `beats ${gap} s apart`);
    assert.ok(Number(fs.readFileSync(lock, 'utf8')) >= Number(stamp));
  });

  test('cancel releases the lock, removes the batch files and ends with 0', async () => {
    await clickAndLeave(app, '#header-cancel-button');
    assert.equal(await app.exitStatus(), '0');
    assert.equal(fs.existsSync(lock), false, 'the lock file is released');
    // The page cleans up only with a path that came in the start-up event:
    // sent before the page listened, it reached the page's listener all the
    // same. Cancelling writes no results.
    assert.deepEqual(fs.readdirSync(dir).sort(), ['scan-1.jpg', 'scan-2.jpg', 'scan-3.jpg']);
  });
});

describe('the settings screen from a manifest', () => {
  test('"Exit & Return to Lightroom" releases the lock and ends with 0', async () => {
    const home = makeHome();
    const lock = path.join(home, 'batch', 'settings.lock');
    const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'), { mode: 'settings', lockFile: lock });
    const app = await startRecorded({ home, args: ['-m', manifest] });
    try {
      await waitForText(app, '#header-exit-button', 'Exit & Return to Lightroom');
      assert.equal(await textOf(app, '#header-cancel-button'), null);
      await until('the lock file', () => fs.existsSync(lock));
      await app.screenshot('page-settings-mode');
      await clickAndLeave(app, '#header-exit-button');
      assert.equal(await app.exitStatus(), '0');
      assert.equal(fs.existsSync(lock), false);
      assert.equal(fs.existsSync(manifest), true);
    } finally {
      await app.stop();
    }
  });
});
