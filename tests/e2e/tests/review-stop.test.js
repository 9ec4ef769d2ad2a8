// "Cancel & Return to Lightroom" while photos are being written: it asks
// first, and a stop ends the run after the photo in flight, with results
// that tell the plug-in which photos changed on disk, before the app exits.
// A stop whose results can't be written keeps the window, which says that
// the run was stopped and how far it got.
//
// The photo in flight is held: ExifTool is reached through a stand-in that
// passes its batch input on to the real one but waits at the line naming
// "hold.jpg" until the test lets it go, so nothing here races the machine's
// speed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, writeManifest } from '../lib/batch.js';
import { click as press, clickButton as pressText } from '../lib/pointer.js';
import { enterReview, heldBatch, holdingExifTool, readJson, readTags, waitForCompletion } from '../lib/review.js';

describe('cancel while photos are being written', () => {
  let app;
  let dir;
  let photos;
  let later;
  let manifest;
  let lock;
  let standIn;

  before(async () => {
    const home = makeHome();
    dir = path.join(home, 'roll');
    photos = makeJpegs(dir, 7);
    // The fourth photo is the one the stand-in holds.
    const hold = path.join(dir, 'hold.jpg');
    fs.renameSync(photos[3], hold);
    photos[3] = hold;
    later = photos.slice(4).map((p) => [p, fs.readFileSync(p)]);
    standIn = holdingExifTool(home, hold);
    lock = path.join(dir, 'helper.lock');
    manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, lockFile: lock, output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest], env: { PATH: `${standIn.dir}:${process.env.PATH}` } });
    await enterReview(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('Cancel asks first, with the count of photos written; "Keep Writing" lets the run go on', async () => {
    await press(app, '#review-apply-button');
    await standIn.waitUntilHeld();
    await press(app, '#header-cancel-button');
    await waitForElement(app, '.modal-confirm');
    assert.match(await textOf(app, '.modal-confirm'), /Stop writing\?[\s\S]*3 of 7 photos are already written\./);
    await app.screenshot('review-stop-question');
    await pressText(app, 'Keep Writing');
    await until('the question to close', async () => (await textOf(app, '.modal-confirm')) === null);
    assert.ok(await textOf(app, '#review-progress-indicator'));
    assert.equal(fs.existsSync(manifest), true);
  });

  test('a stop finishes the photo in flight, writes the results, releases the lock and exits', async () => {
    await press(app, '#header-cancel-button');
    await waitForElement(app, '.modal-confirm');
    await pressText(app, 'Stop & Return to Lightroom');
    await until('the stop to show', async () => /Stopping after hold\.jpg/.test((await textOf(app, '#review-progress-indicator')) ?? ''));
    standIn.release();
    assert.equal(await app.exitStatus(120000), '0');

    const results = readJson(path.join(dir, 'out', 'results.json'));
    assert.equal(results.status, 'error');
    assert.equal(results.error, 'Stopped by the user after 4 of 7 photos had been written');
    assert.deepEqual(results.processed_photos.map((p) => [p.original_path, p.status]),
      photos.map((p, i) => [p, i < 4 ? 'success' : 'skipped']));
    // The photo in flight was written whole; the rest are as they were.
    assert.equal(readTags([photos[3]], ['Model'])[0].Model, 'Canon AE-1');
    assert.equal(fs.existsSync(`${photos[3]}_exiftool_tmp`), false);
    for (const [p, bytes] of later) assert.deepEqual(fs.readFileSync(p), bytes, p);
    // A stop is not a cancel: the batch's files stay for the plug-in, the lock goes.
    assert.equal(fs.existsSync(manifest), true);
    assert.equal(fs.existsSync(lock), false);
  });
});

describe('a stop whose results could not be written', () => {
  let app;
  let batch;

  before(async () => {
    batch = heldBatch(makeHome(), 3, 1);
    // The output folder can't be made: a file has its name.
    fs.writeFileSync(path.join(batch.dir, 'out'), 'not a folder\n');
    app = await startRecorded({ home: path.dirname(batch.dir), args: ['-m', batch.manifest], env: batch.env });
    await enterReview(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the panel says the run was stopped and how far it got, beside the error; the window stays', async () => {
    await press(app, '#review-apply-button');
    await batch.standIn.waitUntilHeld();
    await press(app, '#header-cancel-button');
    await waitForElement(app, '.modal-confirm');
    await pressText(app, 'Stop & Return to Lightroom');
    await until('the stop to show', async () => /Stopping after hold\.jpg/.test((await textOf(app, '#review-progress-indicator')) ?? ''));
    batch.standIn.release();
    await waitForCompletion(app);
    await waitForElement(app, '#review-error');
    assert.equal(await textOf(app, '.success-title'), 'Stopped');
    assert.equal(await textOf(app, '.success-count'), 'Stopped by the user after 2 of 3 photos had been written');
    assert.match(await textOf(app, '#review-error'), /Failed to write results: Failed to create output directory: /);
    await app.screenshot('review-stopped-results-not-written');
    assert.equal(fs.existsSync(app.statusFile), false, 'the window stays');
    assert.equal(fs.existsSync(batch.lock), true, 'the lock stays until the user leaves');
    // The photo in flight was finished; the last one is as it was.
    assert.equal(readTags([batch.hold], ['Model'])[0].Model, 'Canon AE-1');
    for (const [p, bytes] of batch.later) assert.deepEqual(fs.readFileSync(p), bytes, p);
  });
});
