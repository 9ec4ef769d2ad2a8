// The page is inside the executable: it works with the build's page folders
// out of the way and the binary copied elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, buildDir, repoDir, startApp } from '../lib/app.js';

test('the page works with the page build removed and the binary moved', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-bin-'));
  const binary = path.join(dir, 'kelvra-helper');
  fs.copyFileSync(appBinary, binary);
  fs.chmodSync(binary, 0o755);
  const hidden = [];
  for (const d of [path.join(repoDir, 'ui', 'dist'), path.join(buildDir, 'ui-dist')]) {
    if (fs.existsSync(d)) {
      const away = `${d}.e2e-away`;
      fs.renameSync(d, away);
      hidden.push([away, d]);
    }
  }
  let app;
  try {
    app = await startApp({ binary });
    await app.ready();
    assert.equal(await app.driver.getTitle(), 'Kelvra Helper');
    const scripts = await app.run(`
      Promise.all([...document.querySelectorAll('script[src], link[rel=stylesheet]')]
        .map((el) => fetch(el.src || el.href).then((r) => r.status))).then(done);
    `);
    assert.ok(scripts.length > 0);
    assert.ok(scripts.every((s) => s === 200), JSON.stringify(scripts));
    assert.equal(await app.invoke('get_app_version'), '0.1.0');
    await app.screenshot('relocated');
  } finally {
    if (app) await app.stop();
    for (const [away, d] of hidden) fs.renameSync(away, d);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
