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
import { clickButton, typeDate } from '../lib/pointer.js';
import {
  CAMERA, FILM, ZEISS, enterReview, readJson, readTags, singleLens, waitForCompletion, waitForFile, waitForGone,
} from '../lib/review.js';
import { clickText, toSingleLensForm } from '../lib/lenses.js';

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
    // Through the real film, camera and lenses steps.
    await toSingleLensForm(app);
    await clickText(app, 'Apply to All 3 Frames →');
    await waitForElement(app, '#review-step-root');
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
      // The lenses step names the lens from its fields.
      ['Lenses', 'Zeiss 50mm f/1.8', '50mm • f/1.8'],
    ]);
    assert.equal(await textOf(app, '.review-date-panel__title'), 'Date Settings');
    assert.deepEqual(await texts(app, '.review-date-mode'), ['Today', 'Date of Scan', 'Custom Date', 'Per Frame']);
    await app.screenshot('review-summary');
  });

  test('apply writes every photo, the results and the usage, and releases the lock', async () => {
    await waitForFile(lock);
    await click(app, '[data-mode="custom_date"]');
    await waitForElement(app, '#review-custom-date');
    await typeDate(app, '#review-custom-date', '2024-05-03');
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
      assert.equal(t.LensModel, 'Zeiss 50mm f/1.8');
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
    assert.deepEqual(Object.keys(usage.usage.lens), ['zeiss 50mm f/1.8|50||1.8']);
    assert.equal(usage.usage.lens['zeiss 50mm f/1.8|50||1.8'].count, 1);
  });

  test('"Return to Lightroom" ends the application with status 0', async () => {
    await app.driver.findElement(By.css('#review-return-button')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    assert.equal(fs.existsSync(lock), false);
  });
});

describe('several lenses, dates of scan, a file ExifTool refuses', () => {
  let app;
  let home;
  let dir;
  let photos;
  let lock;
  let outDir;
  const zeiss = { id: 'lens-a', name: 'Zeiss', lens_name: 'Zeiss', manufacturer: 'Zeiss', focalMin: '50', focalMax: '50', apertureMax: '1.8' };
  const vario = { id: 'lens-b', name: 'Vario', lens_name: 'Vario', manufacturer: 'Vivitar', focalMin: '28', focalMax: '70', apertureMax: '3.5', apertureMin: '4.5' };
  const lenses = {
    mode: 'multiple',
    availableLenses: [zeiss, vario],
    // Two photos on the prime, eight on the zoom, the last two on none.
    lensAssignments: Object.fromEntries(Array.from({ length: 10 }, (_, i) => [String(i), i < 2 ? 'lens-a' : 'lens-b'])),
  };

  before(async () => {
    home = makeHome();
    dir = path.join(home, 'batch');
    photos = makeJpegs(dir, 12);
    // Photo 6 is text under a JPEG name.
    fs.writeFileSync(photos[5], 'this is not a picture\n');
    fs.renameSync(photos[5], path.join(dir, 'broken.jpg'));
    photos[5] = path.join(dir, 'broken.jpg');
    lock = path.join(dir, 'helper.lock');
    // The output folder's place is taken by a file, so the first results write fails.
    outDir = path.join(dir, 'out');
    fs.writeFileSync(outDir, 'in the way');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, lockFile: lock, output_dir: outDir });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await enterReview(app, { lenses });
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the Lenses card orders lenses by photo count, each under the name its photos get', async () => {
    assert.deepEqual(await texts(app, '.review-summary-box__detail'), [
      'Vario (28-70mm • f/3.5-4.5) (8 photos)',
      'Zeiss (50mm • f/1.8) (2 photos)',
    ]);
  });

  test('each photo gets its own lens and its scan date; the refused file fails alone', async () => {
    await click(app, '[data-mode="file_creation"]');
    await until('the scan dates', () => app.output().includes('ReviewStep: Scan dates available: 12'), 120000);
    await click(app, '#review-apply-button');
    // While it runs: the progress box, and both buttons held.
    await waitForElement(app, '#review-progress-indicator');
    assert.equal(await textOf(app, '#review-apply-button'), 'Processing...');
    assert.equal(await app.driver.findElement(By.css('#review-apply-button')).isEnabled(), false);
    assert.equal(await app.driver.findElement(By.css('#review-back-button')).isEnabled(), false);
    const progress = await until('some progress', async () => {
      const t = (await textOf(app, '#review-progress-indicator')) ?? '';
      return /[1-9]\d*%/.test(t) && t;
    }, 20000);
    assert.match(progress, /^Processing\.\.\.\n/);
    assert.match(progress, /\n(scan-\d+|broken)\.jpg\n*$/);
    // In sight without scrolling to it: the box waits at the view's foot.
    assert.equal(await app.driver.executeScript(`
      const box = document.querySelector('#review-progress-indicator').getBoundingClientRect();
      const view = document.querySelector('#review-step-content').getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom + 1;`), true);
    await app.screenshot('review-progress');
    await waitForCompletion(app);
    await app.screenshot('review-several-lenses-complete');

    const good = photos.filter((_, i) => i !== 5);
    const tags = readTags(good, ['DateTimeOriginal', 'LensModel', 'FocalLength']);
    const byFile = new Map(tags.map((t) => [t.SourceFile, t]));
    photos.forEach((p, k) => {
      if (k === 5) return;
      const t = byFile.get(p);
      const scan = fs.statSync(p).birthtime.toISOString().slice(0, 10).replaceAll('-', ':');
      assert.equal(t.DateTimeOriginal, `${scan} 00:00:${String(k).padStart(2, '0')}`, p);
      if (k < 2) {
        assert.equal(t.LensModel, 'Zeiss 50mm ƒ/1.8');
        assert.equal(t.FocalLength, 50);
      } else if (k < 10) {
        assert.equal(t.LensModel, 'Vario 28-70mm ƒ/3.5-4.5');
        assert.equal(t.FocalLength, undefined);
      } else {
        assert.equal(t.LensModel, undefined);
        assert.equal(t.FocalLength, undefined);
      }
    });

    assert.equal(await textOf(app, '.success-count'), '11 of 12 photos have been successfully processed');
    const failures = await texts(app, '.success-failures li');
    assert.equal(failures.length, 1);
    // The one line that says what went wrong; results.json keeps ExifTool's whole text.
    assert.equal(failures[0], 'broken.jpg: Error: Not a valid JPG (looks more like a TXT)');
    assert.equal((await app.driver.findElements(By.css('.photo-stack-item'))).length, 8);
    assert.equal(await textOf(app, '.photo-stack-more'), '+4 more photos');
    assert.deepEqual((await texts(app, '.success-card')).map((t) => t.split('\n').filter(Boolean)).at(-1),
      ['LENS', '2 lenses', 'Multiple lenses']);

    // The results could not be written: the error shows and the lock stays.
    assert.match(await textOf(app, '#review-error'), /^✕ Error\s+Failed to write results: Failed to create output directory: /);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(fs.existsSync(lock), true);
  });

  test('back, then a second apply writes the photos and the results again', async () => {
    fs.rmSync(outDir);
    fs.writeFileSync(photos[0], fs.readFileSync(photos[1]));
    await click(app, '#review-back-button');
    await enterReview(app, { lenses, fromStep: '#lenses-step-root' });
    await click(app, '#review-apply-button');
    await waitForCompletion(app);
    const results = readJson(await waitForFile(path.join(outDir, 'results.json')) && path.join(outDir, 'results.json'));
    assert.equal(results.status, 'error');
    assert.equal(results.error, 'Some photos failed to process');
    assert.deepEqual(results.processed_photos.map((p) => p.status),
      photos.map((_, i) => (i === 5 ? 'error' : 'success')));
    assert.match(results.processed_photos[5].error, /^ExifTool error for .*broken\.jpg: /);
    assert.equal(results.processed_photos[5].metadata, null);
    for (const p of results.processed_photos.filter((e) => e.status === 'success')) {
      assert.ok(Object.values(p.metadata).every((v) => v === null || (typeof v === 'string' && v !== '')));
    }
    // The copied-over first photo was written again.
    assert.equal(readTags([photos[0]], ['LensModel'])[0].LensModel, 'Zeiss 50mm ƒ/1.8');
    await waitForGone(lock);
  });
});

describe('per-frame dates', () => {
  let app;
  let home;
  let dir;
  let photos;
  let resultsFile;

  before(async () => {
    home = makeHome();
    dir = path.join(home, 'batch');
    photos = makeJpegs(dir, 10);
    resultsFile = path.join(dir, 'plugin-results.json');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, output_dir: undefined });
    app = await startRecorded({ home, args: ['-m', manifest], env: { KELVRA_OUTPUT: resultsFile } });
    await enterReview(app, { film: { ...FILM, format: 'medium_format' }, lenses: { mode: 'none', availableLenses: [], lensAssignments: {} } });
  });
  after(async () => {
    if (app) await app.stop();
  });

  const tile = (n) => app.driver.findElement(By.css(`.frame-dates__tile[data-index="${n - 1}"]`));
  const selected = () => app.driver.executeScript(
    "return [...document.querySelectorAll('.frame-dates__tile.selected')].map((e) => Number(e.dataset.index) + 1);");
  // The page takes a moment to draw a click's selection under load.
  const expectSelected = async (frames) => {
    const want = JSON.stringify(frames);
    await until(`frames ${want} selected`, async () => JSON.stringify(await selected()) === want, 60000).catch(() => {});
    assert.deepEqual(await selected(), frames);
  };
  const withKey = async (key, n) => {
    const el = await tile(n);
    // Pointer actions do not scroll: bring the tile into view first.
    await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", el);
    await app.driver.actions().keyDown(key).click(el).keyUp(key).perform();
  };

  test('the summary reads the format label and "No Lens Data"', async () => {
    const boxes = (await texts(app, '.review-summary-box__content')).map((t) => t.split('\n').filter(Boolean));
    assert.deepEqual(boxes[1], ['Film', 'Kodak Portra', 'ISO 400 • Medium Format']);
    assert.deepEqual(boxes[3], ['Lenses', 'No Lens Data']);
  });

  test('frames are picked with click, Ctrl-click and Shift-click and dated', async () => {
    await click(app, '[data-mode="per_frame"]');
    assert.equal(await textOf(app, '#review-per-frame-summary'), 'No frames dated yet. Frames without a date use today.');
    await click(app, '#review-assign-dates');
    await waitForElement(app, '#frame-dates-root');

    await (await tile(3)).click();
    // The range starts at the frame clicked first: that click is seen to
    // land before Shift-click, so a failure below is the range's own.
    await expectSelected([3]);
    await withKey(Key.SHIFT, 7);
    await expectSelected([3, 4, 5, 6, 7]);
    await withKey(Key.SHIFT, 5);
    await expectSelected([3, 4, 5, 6, 7]);
    await withKey(Key.CONTROL, 6);
    await expectSelected([3, 4, 5, 7]);
    await (await tile(4)).click();
    await expectSelected([4]);
    await typeDate(app, '#frame-dates-date', '2024-05-03');
    assert.equal(await textOf(app, '#frame-dates-assign'), 'Assign to 1 frame');
    await click(app, '#frame-dates-assign');
    await (await tile(8)).click();
    await typeDate(app, '#frame-dates-date', '2024-05-04');
    await click(app, '#frame-dates-assign');
    await expectSelected([]);
    assert.equal(await textOf(app, '.frame-dates__groups-title'), 'Dates on this roll · 2/10 set');
    await app.screenshot('review-assign-dates');
    await click(app, '#frame-dates-done');

    assert.equal(await textOf(app, '#review-per-frame-summary'),
      '2 of 10 frames dated · 2 dates on this roll. Undated frames follow the previous dated frame.');
    assert.equal(await textOf(app, '#review-assign-dates'), 'Edit dates →');
    await click(app, '#review-apply-button');
    await waitForCompletion(app);

    const tags = readTags(photos, ['DateTimeOriginal', 'LensModel']);
    assert.deepEqual(tags.map((t) => t.DateTimeOriginal), [
      ...[0, 1, 2, 3, 4, 5, 6].map((k) => `2024:05:03 00:00:0${k}`),
      '2024:05:04 00:00:07', '2024:05:04 00:00:08', '2024:05:04 00:00:09',
    ]);
    assert.ok(tags.every((t) => t.LensModel === undefined));
    assert.deepEqual((await texts(app, '.success-card h4')), ['FILM', 'CAMERA']);

    // No output folder in the manifest: the back end's own choice of path.
    await waitForFile(resultsFile);
    assert.equal(readJson(resultsFile).status, 'success');
  });
});
