// The review step in the real window: the summary, the date modes, the apply
// run through the real exiftool, the results file, the usage store, the lock
// file and the completion panel.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { click, makeJpegs, startRecorded, textOf, until, waitForElement, writeManifest } from '../lib/batch.js';
import {
  CAMERA, FILM, ZEISS, clickButtonWithText, enterReview, readJson, readTags, setInputValue, singleLens,
  waitForCompletion, waitForFile, waitForGone,
} from '../lib/review.js';

const usagePath = (home) => path.join(home, 'Library', 'Application Support', 'Kelvra', 'usage.json');
const texts = (app, selector) => app.driver.executeScript(
  'return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText);', selector);

describe('one lens, a custom date', () => {
  let app;
  let home;
  let dir;
  let photos;
  let lock;

  before(async () => {
    home = makeHome();
    dir = path.join(home, 'batch');
    photos = makeJpegs(dir, 3);
    lock = path.join(dir, 'helper.lock');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, lockFile: lock, output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await enterReview(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the review shows the batch and the four date modes', async () => {
    assert.equal(await textOf(app, '#review-step-header h2'), 'Review & Apply');
    assert.equal(await textOf(app, '#review-step-header p'), 'Review your settings and apply metadata to 3 photos');
    const boxes = await texts(app, '.review-summary-box__content');
    assert.deepEqual(boxes.map((t) => t.split('\n').filter(Boolean)), [
      ['Photos', '3 photos selected'],
      ['Film', 'Kodak Portra', 'ISO 400 • 35mm'],
      ['Camera', 'Canon AE-1'],
      ['Lenses', 'Zeiss', '50mm • f/1.8'],
    ]);
    assert.equal(await textOf(app, '.review-date-panel__title'), 'Date Settings');
    assert.deepEqual(await texts(app, '.review-date-mode'), ['Today', 'Date of Scan', 'Custom Date', 'Per Frame']);
    await app.screenshot('review-summary');
  });

  test('apply writes every photo, the results and the usage, and releases the lock', async () => {
    await waitForFile(lock);
    await click(app, '[data-mode="custom_date"]');
    await waitForElement(app, '#review-custom-date');
    await setInputValue(app, '#review-custom-date', '2024-05-03');
    await click(app, '#review-apply-button');
    await waitForCompletion(app);
    await app.screenshot('review-complete');

    assert.equal(await textOf(app, '.success-title'), 'All Done!');
    assert.equal(await textOf(app, '.success-count'), '3 photos have been successfully processed');
    assert.deepEqual(await texts(app, '.success-card h4'), ['FILM', 'CAMERA', 'LENS']);
    assert.equal(await textOf(app, '#review-apply-button'), null);

    const tags = readTags(photos, ['DateTimeOriginal', 'Model', 'LensModel', 'FocalLength', 'Keywords']);
    assert.deepEqual(tags.map((t) => t.DateTimeOriginal), ['2024:05:03 00:00:00', '2024:05:03 00:00:01', '2024:05:03 00:00:02']);
    for (const t of tags) {
      assert.equal(t.Model, 'Canon AE-1');
      assert.equal(t.LensModel, 'Zeiss 50mm ƒ/1.8');
      assert.equal(t.FocalLength, 50);
      assert.equal(t.Keywords, 'Colour Negative (C-41)');
    }

    const resultsFile = path.join(dir, 'out', 'results.json');
    await waitForFile(resultsFile);
    const results = readJson(resultsFile);
    assert.equal(results.status, 'success');
    assert.equal(results.error, null);
    assert.equal(results.session_id, 'e2e-session');
    assert.deepEqual(results.processed_photos.map((p) => [p.original_path, p.status, p.output_path]),
      photos.map((p) => [p, 'success', p]));
    for (const p of results.processed_photos) {
      assert.equal(Object.keys(p.metadata).length, 23);
      assert.ok(!Object.values(p.metadata).includes(''), JSON.stringify(p.metadata));
      assert.equal(p.metadata.camera_serial, null);
    }
    await waitForGone(lock);

    const usage = await until('usage.json', () => fs.existsSync(usagePath(home)) && readJson(usagePath(home)));
    assert.equal(usage.usage.film['kodak|portra|400|35mm'].count, 1);
    assert.equal(usage.usage.camera['canon|ae-1|'].count, 1);
    assert.equal(usage.usage.lens['zeiss|50||1.8'].count, 1);
  });

  test('"Return to Lightroom" ends the application with status 0', async () => {
    await app.driver.findElement(By.css('#review-return-button')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    assert.equal(fs.existsSync(lock), false);
  });
});
