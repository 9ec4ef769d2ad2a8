// The export through the real GTK save dialog, no scripted answers: the test
// types a path without the extension into the dialog, as a user would, and
// the archive lands there with the filter's extension added.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera } from '../lib/bridge.js';

function xdotool(...args) {
  return execFileSync('xdotool', args, { env: process.env }).toString().trim();
}

let app;
let home;

before(async () => {
  home = makeHome();
  bridgeCalls(home, [['save_camera_preset', { preset: camera({ manufacturer: 'Nikon', model: 'F3' }) }]]);
  const dir = path.join(home, 'Batch');
  const manifest = writeManifest(path.join(dir, 'manifest.json'), {
    photos: makeJpegs(dir, 1), mode: 'camera', lockFile: path.join(dir, 'helper.lock'),
  });
  app = await startRecorded({ home, args: ['-m', manifest] });
});
after(async () => {
  if (app) await app.stop();
});

test('a name typed into the GTK save dialog without the extension gets ".kvcameras"', { skip: !process.env.DISPLAY }, async () => {
  await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (1)');
  await app.driver.findElement(By.css('button[aria-label="Export cameras"]')).click();
  const win = await until('the save dialog', () => {
    try {
      return xdotool('search', '--name', '^Export Camera Presets$').split('\n')[0] || null;
    } catch {
      return null;
    }
  }, 15000, 200);
  const target = path.join(home, 'typed-export');
  xdotool('windowfocus', '--sync', win);
  // The name field has the focus with the proposed name selected.
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '5', target);
  xdotool('key', 'Return');
  await waitForText(app, '.modal-alert .modal-message', 'Exported 1 camera preset.', 120000);
  assert.ok(fs.existsSync(`${target}.kvcameras`), 'the archive lands under the typed name plus its extension');
  assert.equal(fs.existsSync(target), false);
  const listing = execFileSync('unzip', ['-Z1', `${target}.kvcameras`]).toString().split('\n').filter(Boolean);
  assert.deepEqual(listing, ['presets/cameras.json', 'manifest.json']);
  assert.equal(await textOf(app, '.modal-alert .modal-title'), 'Success');
});
