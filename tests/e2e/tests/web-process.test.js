// The page's web process ending abnormally: the shell loads the page again
// (at most three times in a row), the batch comes back from its manifest, and
// the run's debug log says what happened.
//
// WebDriver's session ends with the page's process, so after the first crash
// the page is watched through what it does with the batch: it writes the
// manifest's lock file as soon as it has loaded the manifest, and every five
// seconds after that.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeJpegs, startRecorded, until, waitForText, writeManifest } from '../lib/batch.js';
import { makeHome } from '../lib/app.js';
import { click as press } from '../lib/pointer.js';
import { enterReview, heldBatch, readJson, readTags } from '../lib/review.js';
import { appPid, requestClose, windowShot, windowsShown } from '../lib/window-manager.js';

test('a crashed web process brings the page and its batch back, three times in a row at most', async () => {
  const home = makeHome();
  const roll = path.join(home, 'roll');
  const photos = makeJpegs(roll, 3);
  const lock = path.join(roll, 'batch.lock');
  const manifest = writeManifest(path.join(roll, 'manifest.json'), { photos, lockFile: lock });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  const webProcesses = () => app.processes().filter((p) => p.comm.startsWith('WebKitWebProc'));
  const log = () => fs.readdirSync(path.join(home, 'Kelvra', 'Logs'))
    .map((f) => fs.readFileSync(path.join(home, 'Kelvra', 'Logs', f), 'utf8')).join('');
  const crash = () => {
    const found = webProcesses();
    assert.equal(found.length, 1, JSON.stringify(app.processes()));
    fs.rmSync(lock, { force: true });
    process.kill(found[0].pid, 'SIGKILL');
    return found[0].pid;
  };
  try {
    await waitForText(app, '#method-step', /your 3 photos/, 30000);
    await until('the lock file', () => fs.existsSync(lock), 30000);
    for (let n = 1; n <= 3; n += 1) {
      const gone = crash();
      await until(`the log line of crash ${n}`, () => log().includes(
        `The page's web process ended (crashed); loading the page again (${n} of 3 in a row)`), 30000);
      await until('a new web process', () => webProcesses().some((p) => p.pid !== gone), 60000, 100);
      // The new page has the batch again: it writes the batch's lock file.
      await until('the lock file of the reloaded page', () => fs.existsSync(lock), 60000, 100);
      assert.ok(Number(fs.readFileSync(lock, 'utf8')) > 1.7e9);
    }
    // A fourth crash in a row leaves the page down, and says so.
    crash();
    await until('the last log line', () => log().includes(
      "The page's web process ended (crashed) after 3 reloads in a row; the page is not loaded again"), 30000);
    // Longer than two heartbeats of a page that would have the batch.
    await new Promise((r) => setTimeout(r, 12000));
    assert.equal(fs.existsSync(lock), false);
    assert.deepEqual(webProcesses(), []);
    assert.equal(fs.existsSync(app.statusFile), false, 'the app keeps running');
  } finally {
    await app.stop();
  }
});

// Crashes in the middle of a run: the page that comes back has lost its run,
// and after the fourth crash in a row there is no page at all. The window
// then says so in its own text, the back end finishes the photo in flight,
// writes the results of the run that had begun, releases the lock, and the
// app ends cleanly when the window is closed.
test('a page that can\'t be brought back mid-run: the window says so, the results are written, the app ends', async () => {
  const home = makeHome();
  const { photos, hold, later: untouched, standIn, lock, manifest, results, env } = heldBatch(home, 4, 1);
  const app = await startRecorded({ home, args: ['-m', manifest], env });
  const webProcesses = () => app.processes().filter((p) => p.comm.startsWith('WebKitWebProc'));
  const logDir = path.join(home, 'Kelvra', 'Logs');
  const log = () => fs.readdirSync(logDir).map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('');
  try {
    await enterReview(app);
    await press(app, '#review-apply-button');
    await standIn.waitUntilHeld();
    const pid = appPid(app);
    for (let n = 1; n <= 4; n += 1) {
      const found = webProcesses();
      assert.equal(found.length, 1, JSON.stringify(app.processes()));
      fs.rmSync(lock, { force: true });
      process.kill(found[0].pid, 'SIGKILL');
      if (n === 4) break;
      await until(`the log line of crash ${n}`, () => log().includes(`loading the page again (${n} of 3 in a row)`), 30000);
      await until('a new web process', () => webProcesses().some((p) => p.pid !== found[0].pid), 60000, 100);
      await until('the lock file of the reloaded page', () => fs.existsSync(lock), 60000, 100);
    }
    await until('the notice', () => log().includes("The window shows: The window's page crashed 4 times in a row and can't be loaded again."), 30000);
    const logPath = fs.readdirSync(logDir).map((f) => path.join(logDir, f))[0];
    assert.ok(log().includes(`The window shows: The debug log is at ${logPath}.`));
    assert.ok(log().includes('The window shows: Finishing the photo being written…'));
    assert.equal(fs.existsSync(results), false, 'not before the photo in flight is done');

    standIn.release();
    await until('the results', () => fs.existsSync(results), 120000, 100);
    await until('the notice of the results', () => log().includes(
      `The window shows: The batch was stopped after 2 of 4 photos had been written. The results for Lightroom, which say which photos changed, are in ${results}.`), 30000);
    const written = readJson(results);
    assert.equal(written.status, 'error');
    assert.equal(written.error, "Stopped after 2 of 4 photos had been written: the window's page stopped working");
    assert.deepEqual(written.processed_photos.map((p) => [p.original_path, p.status]),
      photos.map((p, i) => [p, i < 2 ? 'success' : 'skipped']));
    assert.equal(readTags([hold], ['Model'])[0].Model, 'Canon AE-1');
    for (const [p, bytes] of untouched) assert.deepEqual(fs.readFileSync(p), bytes, p);
    assert.equal(fs.existsSync(lock), false);
    assert.equal(fs.existsSync(manifest), true);
    assert.equal(windowsShown(pid), 1, 'the window stays, with its notice, until it is closed');
    windowShot(pid, 'web-process-gave-up');

    assert.equal(requestClose(pid), true);
    assert.equal(await app.exitStatus(60000), '0');
  } finally {
    await app.stop();
  }
});
