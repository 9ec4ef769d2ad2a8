// Started without a manifest: the waiting screen. A "manifest-path" event
// that comes later still starts the batch, and then cancel removes the
// batch files named from that path.
//
// In the real window the back end's own "manifest-path" event goes out while
// the window is set up, before any page exists (see shell.test.js), so a
// page only ever gets an event path from an event sent later; here the test
// sends it through the page's bridge, which delivers it to the page's
// listener like any event from the back end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, waitForElement, waitForText, writeManifest } from '../lib/batch.js';

const NO_PATH = 'No manifest path provided (use --manifest or KELVRA_MANIFEST env var)';

describe('no manifest at start', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    app = await startRecorded({ home });
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the waiting screen shows the heading, the hint and the back end\'s text', async () => {
    await waitForText(app, '#waiting-error', NO_PATH);
    await waitForText(app, '#waiting-screen h2', 'Waiting for Lightroom selection...');
    assert.equal(await textOf(app, '#waiting-screen p'), 'Kelvra will continue once it detects your selected photos.');
    assert.equal(await textOf(app, '#retry-manifest-button'), 'Try Loading Manifest Again');
    assert.equal(await textOf(app, '#waiting-manifest-path'), null);
    assert.equal(await textOf(app, '#header-cancel-button'), 'Cancel & Return to Lightroom');
    const box = await app.driver.executeScript(`
      const s = getComputedStyle(document.getElementById('waiting-error'));
      return [s.color, s.borderTopColor, s.borderTopWidth, s.whiteSpace];`);
    assert.deepEqual(box, ['rgb(255, 107, 107)', 'rgb(255, 107, 107)', '2px', 'pre-wrap']);
    assert.ok(app.output().includes('No manifest path provided via CLI args'));
    await app.screenshot('page-waiting');
  });

  test('polling stopped at once; the retry button asks once more and shows the same text', async () => {
    // Every load puts "Loading manifest..." into the heading for a moment:
    // an observer of the heading sees each one.
    const headings = async (ms, action) => {
      await app.driver.executeScript(`
        const h = document.querySelector('#waiting-screen h2');
        window.__headingsSeen = [];
        window.__headingsObserver = new MutationObserver(() => window.__headingsSeen.push(h.textContent));
        window.__headingsObserver.observe(h, { childList: true, characterData: true, subtree: true });`);
      if (action) await app.driver.findElement(By.css(action)).click();
      await new Promise((r) => setTimeout(r, ms));
      return app.driver.executeScript('window.__headingsObserver.disconnect(); return window.__headingsSeen;');
    };
    assert.deepEqual(await headings(2500, null), [], 'no poll after the first');
    const seen = await headings(1000, '#retry-manifest-button');
    assert.deepEqual(seen, ['Loading manifest...', 'Waiting for Lightroom selection...']);
    assert.equal(await textOf(app, '#waiting-error'), NO_PATH);
  });

  test('a later manifest-path event starts the batch; cancel then removes its files', async () => {
    const dir = path.join(home, 'From Lightroom');
    const photos = makeJpegs(dir, 2);
    const lock = path.join(dir, 'plugin-named.lock');
    const manifest = writeManifest(path.join(dir, 'batch.json'), { photos, lockFile: lock });
    // The plug-in's companion files beside the manifest.
    for (const f of ['batch.json.lock', 'batch-results.json', 'batch.json.meta']) {
      fs.writeFileSync(path.join(dir, f), 'x');
    }
    const emit = (p) => app.run(
      `window.__KELVRA__.emit('manifest-path', arguments[0]).then(() => done(), (e) => done(String(e)));`, p);

    // A path that leads nowhere: the waiting screen names it and says why.
    const missing = path.join(dir, 'gone.json');
    await emit(missing);
    await waitForText(app, '#waiting-manifest-path', `Manifest path: ${missing}`);
    await waitForText(app, '#waiting-error', `Manifest file not found: ${missing}`);
    await waitForText(app, '#waiting-screen h2', 'Waiting for Lightroom selection...');

    await emit(manifest);
    await waitForElement(app, '#method-step');
    assert.equal(await textOf(app, '#method-step-header p'), 'How would you like to add metadata to your 2 photos?');
    // The first heartbeat goes out as the batch loads; its reply may trail the paint.
    for (let i = 0; i < 50 && !fs.existsSync(lock); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(fs.existsSync(lock), true, 'the heartbeat wrote the manifest\'s lock file');

    await app.driver.findElement(By.css('#header-cancel-button')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    // The manifest, its lock, fallback results and metadata files go; the
    // lock file that the manifest named is released by the page; the
    // photos stay.
    assert.deepEqual(fs.readdirSync(dir).sort(), ['scan-1.jpg', 'scan-2.jpg']);
  });
});
