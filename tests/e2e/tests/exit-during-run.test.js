// The window's close button, and SIGTERM (a session that ends), while photos
// are being written: neither leaves changed photos unreported. The close
// button asks as "Cancel & Return to Lightroom" does and, on a stop, the
// run ends after the photo in flight with results for the plug-in and the
// lock released; SIGTERM stops it so without asking. A page that can't do
// its part leaves the results to the back end.
//
// The photo in flight is held: ExifTool is reached through a stand-in that
// waits at the line naming "hold.jpg" until the test lets it go. The close
// request is the one a window manager sends (WM_DELETE_WINDOW).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { startRecorded, textOf, until, waitForElement } from '../lib/batch.js';
import { click as press, clickButton as pressText } from '../lib/pointer.js';
import { enterReview, heldBatch, readJson, readTags } from '../lib/review.js';
import { appPid, requestClose } from '../lib/window-manager.js';

// Seven photos, the fourth held in flight once the run is started.
async function runHeld() {
  const batch = heldBatch(makeHome(), 7, 3);
  const app = await startRecorded({ home: path.dirname(batch.dir), args: ['-m', batch.manifest], env: batch.env });
  await enterReview(app);
  await press(app, '#review-apply-button');
  await batch.standIn.waitUntilHeld();
  await until('the lock file', () => fs.existsSync(batch.lock));
  return { ...batch, app, pid: appPid(app) };
}

// What a stop leaves: the results name the photos written, the photo in
// flight written whole, the rest as they were, the batch's files for the
// plug-in, and no lock.
function assertStopped(run, error) {
  const results = readJson(run.results);
  assert.equal(results.status, 'error');
  assert.equal(results.error, error);
  assert.deepEqual(results.processed_photos.map((p) => [p.original_path, p.status]),
    run.photos.map((p, i) => [p, i < 4 ? 'success' : 'skipped']));
  assert.ok(results.processed_photos[3].metadata, 'the photo in flight with the metadata written');
  assert.equal(readTags([run.photos[3]], ['Model'])[0].Model, 'Canon AE-1');
  assert.equal(fs.existsSync(`${run.photos[3]}_exiftool_tmp`), false);
  for (const [p, bytes] of run.later) assert.deepEqual(fs.readFileSync(p), bytes, p);
  assert.equal(fs.existsSync(run.manifest), true);
  assert.equal(fs.existsSync(run.lock), false);
}

test('the close button asks as Cancel does; a stop finishes the photo in flight, writes the results and exits', async () => {
  const run = await runHeld();
  try {
    assert.equal(requestClose(run.pid), true);
    await waitForElement(run.app, '.modal-confirm');
    assert.match(await textOf(run.app, '.modal-confirm'), /Stop writing\?[\s\S]*3 of 7 photos are already written\./);
    await run.app.screenshot('close-during-run-question');
    await pressText(run.app, 'Keep Writing');
    await until('the question to close', async () => (await textOf(run.app, '.modal-confirm')) === null);
    assert.equal(fs.existsSync(run.app.statusFile), false, 'the window stays');

    assert.equal(requestClose(run.pid), true);
    await waitForElement(run.app, '.modal-confirm');
    await pressText(run.app, 'Stop & Return to Lightroom');
    await until('the stop to show', async () => /Stopping after hold\.jpg/.test((await textOf(run.app, '#review-progress-indicator')) ?? ''));
    run.standIn.release();
    assert.equal(await run.app.exitStatus(120000), '0');
    assertStopped(run, 'Stopped by the user after 4 of 7 photos had been written');
  } finally {
    await run.app.stop();
  }
});

test('SIGTERM stops the run after the photo in flight, writes the results, releases the lock and exits', async () => {
  const run = await runHeld();
  try {
    process.kill(run.pid, 'SIGTERM');
    await until('the stop to show', async () => /Stopping after hold\.jpg/.test((await textOf(run.app, '#review-progress-indicator')) ?? ''));
    assert.equal(await textOf(run.app, '.modal-confirm'), null, 'nothing is asked');
    run.standIn.release();
    assert.equal(await run.app.exitStatus(120000), '143');
    // The system asked, not the user: the plug-in shows this text.
    assertStopped(run, 'Stopped after 4 of 7 photos had been written: the system asked the app to end (SIGTERM)');
  } finally {
    await run.app.stop();
  }
});

// The page stops answering (its process frozen) while the fourth photo is
// being written, then `end` asks the app to end.
async function withFrozenPage(end) {
  const run = await runHeld();
  const webProcesses = run.app.processes().filter((p) => p.comm.startsWith('WebKitWebProc'));
  assert.equal(webProcesses.length, 1);
  try {
    process.kill(webProcesses[0].pid, 'SIGSTOP');
    end(run);
    // Whatever the page does, no photo after the one in flight is written.
    await new Promise((r) => setTimeout(r, 500));
    run.standIn.release();
    return { run, status: await run.app.exitStatus(180000) };
  } finally {
    try {
      process.kill(webProcesses[0].pid, 'SIGCONT');
    } catch {
      // gone with the app
    }
    await run.app.stop();
  }
}

test('SIGTERM with a page that can\'t answer: the back end writes the results itself and exits', async () => {
  const { run, status } = await withFrozenPage((r) => process.kill(r.pid, 'SIGTERM'));
  assert.equal(status, '143');
  assertStopped(run, 'Stopped after 4 of 7 photos had been written: the system asked the app to end (SIGTERM)');
});

// The GTK side still answers the close button, so no window manager offers
// to end the app: a close the page can't take goes the signal's way.
test('the close button with a page that can\'t answer: the back end writes the results itself and exits', async () => {
  const { run, status } = await withFrozenPage((r) => assert.equal(requestClose(r.pid), true));
  assert.equal(status, '0');
  assertStopped(run, 'Stopped after 4 of 7 photos had been written: the window was closed');
});
