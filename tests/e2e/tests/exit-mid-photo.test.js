// However the window ends while ExifTool is in the middle of a photo, ExifTool
// is interrupted, not killed: its temporary copy "<photo>_exiftool_tmp" is
// removed and the photo is left as it was (or, had it just been finished,
// fully written), so a later run can write it.
//
// The write and the way out are started through the bridge: what is under
// test is how the app ends with a photo in flight, which every way out of
// the page (Cancel, "Return to Lightroom", the header's close) reaches
// through exit_app or by closing the window; the window has no frame of its
// own to close it by, and SIGTERM is what a session that ends sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, makeHome, startApp } from '../lib/app.js';
import { writeManyPageTiff } from '../lib/files.js';

async function until(check, ms, what) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const running = (pid) => {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};

for (const way of ['exit_app', 'closing the window', 'SIGTERM']) {
  test(`ended by ${way} mid-photo, the app leaves no temporary copy`, async () => {
    const home = makeHome();
    const photo = writeManyPageTiff(path.join(home, 'roll', 'scan.tif'), 600);
    const before = fs.readFileSync(photo);
    const tmp = `${photo}_exiftool_tmp`;
    // A wrapper that records the app's process id.
    const pidFile = path.join(home, 'app.pid');
    const wrapper = path.join(home, 'kelvra-helper-wrapper');
    fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ > "${pidFile}"\nexec "${appBinary}" "$@"\n`);
    fs.chmodSync(wrapper, 0o755);
    const app = await startApp({ home, binary: wrapper });
    try {
      await app.ready();
      const pid = Number(fs.readFileSync(pidFile, 'utf8'));
      await app.run(`
        window.__KELVRA__.invoke('write_metadata', { photoPaths: [arguments[0]], metadata: { camera_make: 'Canon' } })
          .catch(() => {});
        done();
      `, photo);
      await until(() => fs.existsSync(tmp), 300000, 'ExifTool writing its copy');
      if (way === 'SIGTERM') {
        process.kill(pid, 'SIGTERM');
      } else {
        const cmd = way === 'exit_app' ? "invoke('exit_app')" : "invoke('plugin:window|close', { label: 'main' })";
        await app.run(`window.__KELVRA__.${cmd}.catch(() => {}); done();`).catch(() => {});
      }
      await until(() => !running(pid), 60000, 'the app ending');
      assert.equal(fs.existsSync(tmp), false, 'the temporary copy is gone');
      if (!fs.readFileSync(photo).equals(before)) {
        assert.equal(execFileSync('exiftool', ['-s3', '-Make', photo], { encoding: 'utf8' }).trim(), 'Canon');
      }
    } finally {
      await app.stop();
    }
  });
}
