// What a batch with failures and a file listed twice gives in the real window:
// one readable line per failed photo on the completion panel (ExifTool's
// error, which comes first, not its dozen warnings), long file names wrapped inside the panel,
// ExifTool's whole text in results.json, and a file that the plug-in lists
// twice (a virtual copy) written once and reported for each entry. A batch
// in which no photo could be written says so, on the panel and to the
// plug-in, rather than "All Done!".
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, writeManifest } from '../lib/batch.js';
import { click as press } from '../lib/pointer.js';
import { enterReview, readJson, readTags, waitForCompletion, waitForFile } from '../lib/review.js';

describe('failures and a file listed twice', () => {
  let app;
  let home;
  let dir;
  let good;
  let long;
  let missing;
  let twice;
  let twiceBefore;

  before(async () => {
    home = makeHome();
    dir = path.join(home, 'roll');
    [good, twice] = makeJpegs(dir, 2);
    twiceBefore = fs.readFileSync(twice);
    // A name of 240 characters with nowhere to break a line, that is text
    // under a JPEG name, and a photo that is not there.
    long = path.join(dir, `${'FrameOfALongRoll'.repeat(15).slice(0, 236)}.jpg`);
    fs.writeFileSync(long, 'this is not a picture\n');
    missing = path.join(dir, 'missing.jpg');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), {
      photos: [good, long, twice, missing, twice],
      output_dir: path.join(dir, 'out'),
    });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await enterReview(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the review counts the file listed twice once', async () => {
    assert.equal(await textOf(app, '#review-step-header p'), 'Review your settings and apply metadata to 4 photos');
  });

  test('each failed photo is one line of its name and ExifTool\'s error, wrapped inside the panel', async () => {
    await app.driver.findElement(By.css('#review-apply-button')).click();
    await waitForCompletion(app);
    // Some photos were written: the batch is done, and the count tells the rest.
    assert.equal(await textOf(app, '.success-title'), 'All Done!');
    assert.equal(await textOf(app, '.success-count'), '2 of 4 photos have been successfully processed');
    const lines = await app.driver.executeScript(
      "return [...document.querySelectorAll('.success-failures li')].map((li) => li.innerText);");
    assert.deepEqual(lines.map((l) => l.replace(/\n/g, '')), [
      `${path.basename(long)}: Error: Not a valid JPG (looks more like a TXT)`,
      'missing.jpg: Error: File not found',
    ]);
    // Every line starts and ends inside the panel, the long name broken over
    // several lines rather than cut off at the window's edge.
    const boxes = await app.driver.executeScript(`
      const panel = document.querySelector('#review-success-container').getBoundingClientRect();
      return [...document.querySelectorAll('.success-failures li')].map((li) => {
        const r = li.getBoundingClientRect();
        return { left: r.left - panel.left, right: panel.right - r.right, height: r.height,
          overflow: li.scrollWidth - li.clientWidth, lineHeight: parseFloat(getComputedStyle(li).lineHeight) || 16,
          window: window.innerWidth - r.right };
      });`);
    for (const b of boxes) {
      assert.ok(b.left >= 0 && b.right >= 0 && b.window >= 0, JSON.stringify(b));
      assert.ok(b.overflow <= 0, JSON.stringify(b));
    }
    assert.ok(boxes[0].height > 2 * boxes[0].lineHeight, `the long name wraps: ${JSON.stringify(boxes[0])}`);
    await app.driver.executeScript("document.querySelector('.success-failures').scrollIntoView({ block: 'center' });");
    await app.screenshot('review-failures-long-name');
  });

  test('results.json keeps ExifTool\'s whole text and has an entry for each manifest entry', async () => {
    const file = path.join(dir, 'out', 'results.json');
    await waitForFile(file);
    const results = readJson(file);
    assert.equal(results.status, 'error');
    assert.deepEqual(results.processed_photos.map((p) => [p.original_path, p.status]), [
      [good, 'success'], [long, 'error'], [twice, 'success'], [twice, 'success'], [missing, 'error'],
    ]);
    // The cause first, ExifTool's warnings after it.
    const broken = results.processed_photos[1].error;
    assert.ok(broken.startsWith(`ExifTool error for ${long}: Error: Not a valid JPG (looks more like a TXT) - ${long}\n`),
      broken);
    assert.match(broken, /\nWarning: /);
    assert.doesNotMatch(broken, /\nError: /);
    assert.deepEqual(results.processed_photos[3].metadata, results.processed_photos[2].metadata);
  });

  test('the file listed twice was written once', async () => {
    const logs = path.join(home, 'Kelvra', 'Logs');
    const log = fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('');
    const writes = log.split('\n').filter((l) => l.includes(`Processing photo 1/1: ${twice}`));
    assert.equal(writes.length, 1, writes.join('\n'));
    assert.notDeepEqual(fs.readFileSync(twice), twiceBefore);
    assert.equal(readTags([twice], ['Model'])[0].Model, 'Canon AE-1');
  });
});

describe('a batch in which no photo could be written', () => {
  let app;
  let dir;
  let photos;

  before(async () => {
    const home = makeHome();
    dir = path.join(home, 'roll');
    fs.mkdirSync(dir, { recursive: true });
    photos = ['first.jpg', 'second.jpg'].map((name) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, 'this is not a picture\n');
      return file;
    });
    photos.push(path.join(dir, 'missing.jpg'));
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await enterReview(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the panel and results.json say that no photo could be written', async () => {
    await press(app, '#review-apply-button');
    await waitForCompletion(app);
    assert.equal(await textOf(app, '.success-title'), 'No photo could be written');
    assert.equal(await textOf(app, '.success-count'), '0 of 3 photos have been successfully processed');
    assert.equal(
      await app.driver.executeScript("return document.querySelector('#review-success-container').className;"),
      'review-success-container--none-written');
    await app.screenshot('review-no-photo-written');
    const file = path.join(dir, 'out', 'results.json');
    await waitForFile(file);
    const results = readJson(file);
    assert.equal(results.status, 'error');
    assert.equal(results.error, 'No photo could be written');
    assert.deepEqual(results.processed_photos.map((p) => [p.original_path, p.status]),
      photos.map((p) => [p, 'error']));
  });
});
