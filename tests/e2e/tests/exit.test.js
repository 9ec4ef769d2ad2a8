// exit_app ends the application with status 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, makeHome, startApp } from '../lib/app.js';

async function waitFor(file, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim() !== '') return fs.readFileSync(file, 'utf8').trim();
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

test('exit_app ends the process with status 0', async () => {
  const home = makeHome();
  const statusFile = path.join(home, 'exit-status');
  // A wrapper that records the application's exit status.
  const wrapper = path.join(home, 'kelvra-helper-wrapper');
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${appBinary}" "$@"\necho $? > "${statusFile}"\n`);
  fs.chmodSync(wrapper, 0o755);
  const app = await startApp({ home, binary: wrapper });
  try {
    await app.ready();
    const reply = await app.run(`
      window.__KELVRA__.invoke('exit_app').then((v) => done({ v }), (e) => done({ e }));
      setTimeout(() => done('no reply'), 2000);
    `).catch(() => 'session gone');
    // The page may or may not see the reply before the process ends; if it does, it is null.
    if (reply && typeof reply === 'object' && 'v' in reply) assert.equal(reply.v, null);
    assert.equal(await waitFor(statusFile, 60000), '0');
  } finally {
    await app.stop();
  }
});
