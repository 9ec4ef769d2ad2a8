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
