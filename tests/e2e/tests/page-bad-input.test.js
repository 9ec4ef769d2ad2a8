// Bad batches: each shows its text or screen, never a blank or frozen
// window. The unreadable manifest takes the real polling schedule (about
// 30 s), so it runs beside the other cases.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';

const GIVE_UP = "Failed to load manifest after 30 attempts.\n\nPlease try the 'Try Loading Manifest Again' button.";

// The window still answers and shows more than its frame.
async function assertAlive(app) {
  assert.equal(await app.invoke('get_app_version'), '0.1.0');
  const text = await textOf(app, 'main.app-main');
  assert.ok(text && text.trim().length > 0, 'the main area shows something');
}

describe('bad batches', () => {
  let unreadable;
  let unreadableReady;

  before(async () => {
    const home = makeHome();
    const manifest = path.join(home, 'batch', 'manifest.json');
    fs.mkdirSync(path.dirname(manifest), { recursive: true });
    fs.writeFileSync(manifest, '{"timestamp": "2026-12-16", "photos": [ this is not JSON');
    unreadable = await startRecorded({ home, args: ['-m', manifest] });
    unreadableReady = Date.now();
  });
  after(async () => {
    if (unreadable) await unreadable.stop();
  });

  test('an unreadable manifest shows the reader\'s text while the page keeps asking', async () => {
    const text = await waitForText(unreadable, '#waiting-error', /^Failed to parse manifest: /);
    assert.match(text, / at line 1 column \d+$/);
    assert.equal(await textOf(unreadable, '#waiting-screen h2'), 'Loading manifest...');
    await assertAlive(unreadable);
  });

  const cases = [
    {
      name: 'a manifest path where nothing is',
      manifest: (dir) => path.join(dir, 'no such manifest.json'),
      check: async (app, m) => {
        await waitForText(app, '#waiting-error', `Manifest file not found: ${m}`);
        assert.equal(await textOf(app, '#waiting-screen h2'), 'Loading manifest...');
      },
    },
    {
      name: 'no photos',
      manifest: (dir) => writeManifest(path.join(dir, 'manifest.json'), { photos: [] }),
      check: async (app) => {
        await waitForText(app, '#waiting-error', 'Manifest loaded but empty or invalid');
        assert.equal(await textOf(app, '#method-step'), null);
      },
    },
    {
      name: 'an unknown mode',
      manifest: (dir) => writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode: 'foo' }),
      check: async (app) => {
        await waitForText(app, '.manage-header .section-title-small', /^Manage Existing Cameras \(/);
        assert.equal(await textOf(app, '#header-cancel-button'), null);
        assert.equal(await textOf(app, '#header-exit-button'), null);
      },
    },
    {
      name: 'the film manager mode',
      manifest: (dir) => writeManifest(path.join(dir, 'manifest.json'), { mode: 'film' }),
      check: async (app) => {
        await waitForText(app, '.manage-header .section-title-small', /^Manage Existing Films \(/);
        assert.equal(await textOf(app, '#header-cancel-button'), null);
      },
    },
    {
      name: 'photos that do not exist',
      manifest: (dir) => writeManifest(path.join(dir, 'manifest.json'),
        { photos: [path.join(dir, 'gone-1.jpg'), path.join(dir, 'gone-2.tif')] }),
      check: async (app) => {
        // Nothing on the workflow step reads the files; the count is the manifest's.
        await waitForText(app, '#method-step-header p', 'How would you like to add metadata to your 2 photos?');
      },
    },
    {
      // Its folder is a regular file: not even root can create the lock there.
      name: 'a lock file that cannot be written',
      manifest: (dir) => {
        fs.writeFileSync(path.join(dir, 'not-a-folder'), 'a file');
        return writeManifest(path.join(dir, 'manifest.json'),
          { photos: makeJpegs(dir, 1), lockFile: path.join(dir, 'not-a-folder', 'helper.lock') });
      },
      check: async (app, m) => {
        await waitForText(app, '#method-step-header p', 'How would you like to add metadata to your 1 photo?');
        // The failed beats are only logged; cancelling still ends the app cleanly.
        await new Promise((r) => setTimeout(r, 300));
        assert.equal(fs.readFileSync(path.join(path.dirname(m), 'not-a-folder'), 'utf8'), 'a file');
        await app.driver.findElement(By.css('#header-cancel-button')).click().catch(() => {});
        assert.equal(await app.exitStatus(), '0');
        // The start-up event gave the page the manifest's path: cancel cleans up.
        assert.equal(fs.existsSync(m), false);
      },
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const home = makeHome();
      const dir = path.join(home, 'batch');
      fs.mkdirSync(dir, { recursive: true });
      const m = c.manifest(dir);
      const app = await startRecorded({ home, args: ['-m', m] });
      try {
        await waitForElement(app, 'main.app-main');
        await c.check(app, m);
        if (!fs.existsSync(app.statusFile)) {
          await assertAlive(app);
          await app.screenshot(`page-bad-${c.name.replaceAll(' ', '-')}`);
        }
      } finally {
        await app.stop();
      }
    });
  }

  test('an unreadable manifest: after 30 attempts the page gives up and waits', async () => {
    const text = await waitForText(unreadable, '#waiting-error', GIVE_UP, 120000);
    assert.equal(text, GIVE_UP);
    const elapsed = (Date.now() - unreadableReady) / 1000;
    // First attempt at 0.5 s, then one a second: the 30th ends after 29.5 s
    // from the page's start, which a busy machine puts seconds before the
    // test sees the page ready. Attempts in a fast loop would end in a few.
    assert.ok(elapsed > 20, `gave up after ${elapsed} s`);
    assert.equal(await textOf(unreadable, '#waiting-screen h2'), 'Waiting for Lightroom selection...');
    await assertAlive(unreadable);
    await unreadable.screenshot('page-manifest-gave-up');
    // It has stopped asking: the heading stays put.
    const changes = await unreadable.run(`
      const h = document.querySelector('#waiting-screen h2');
      const seen = [];
      const obs = new MutationObserver(() => seen.push(h.textContent));
      obs.observe(h, { childList: true, characterData: true, subtree: true });
      setTimeout(() => { obs.disconnect(); done(seen); }, 1500);`);
    assert.deepEqual(changes, []);
  });
});
