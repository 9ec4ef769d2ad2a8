// Space in the frame selector, as a new user presses it in the real window:
// over a frame it opens the enlarged view and nothing else, whatever control
// a click left the focus on; away from the frames it presses that control.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { startRecorded, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { press } from '../lib/keys.js';
import { makePhotos, saveLensPresets, toLensesStep } from '../lib/lenses.js';
import { click, clickText, hover } from '../lib/pointer.js';

describe('Space over the frames', () => {
  let app;

  const js = (body, ...args) => app.driver.executeScript(body, ...args);
  const activeLenses = () => js("return document.querySelectorAll('.lens-panel__item.is-active').length;");
  const viewOpen = () => js("return !!document.querySelector('.filmstrip-enlarged');");
  const lensItem = '.lens-panel__item';
  const frame = (i) => `[data-frame-index="${i}"]`;

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Roll 4');
    const photos = makePhotos(dir, [['a.jpg', 'jpeg'], ['b.jpg', 'jpeg'], ['c.jpg', 'jpeg'], ['d.jpg', 'jpeg']]);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper' });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await saveLensPresets(app, [{ lens_name: 'Mamiya 90mm f/3.8', manufacturer: 'Mamiya', model: 'Sekor C', focal_min: '90', aperture_max: '3.8' }]);
    await toLensesStep(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('with a clicked lens focused, Space over frame 1 opens the view and leaves the lens active', async () => {
    await clickText(app, 'Multiple Lenses', '.lenses-mode-card__title');
    await waitForText(app, '.filmstrip-header__line', /• 0\/4 assigned$/);
    await clickText(app, 'My Lenses', '.lens-panel__buttons button');
    await clickText(app, 'Mamiya 90mm f/3.8', '.lens-drawer__name');
    await click(app, '.lens-drawer__close');
    await waitForElement(app, lensItem);
    await click(app, lensItem);
    await until('the lens active and focused', () => js(
      "return document.activeElement.matches('.lens-panel__item.is-active');"));

    await hover(app, frame(0));
    await press(app, Key.SPACE);
    await waitForText(app, '.filmstrip-enlarged__info', 'Frame 01');
    // Both halves of the key are over: a lens toggled by either shows by now.
    await js('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));');
    assert.equal(await activeLenses(), 1, 'Space over a frame changed the active lens');
    await press(app, Key.ESCAPE);
    await until('the view closed', async () => !(await viewOpen()));
    assert.equal(await activeLenses(), 1);

    await click(app, frame(1));
    await waitForText(app, '.filmstrip-header__line', /• 1\/4 assigned$/);
    assert.equal(await js(`return document.querySelector('${frame(1)} .filmstrip-frame__lens-name')?.textContent ?? null;`), 'Mamiya Sekor C');
  });

  test('a clicked switch keeps its state when Space over a frame opens the view', async () => {
    await click(app, '.filmstrip-invert');
    const inverted = () => js("return document.querySelector('.filmstrip-invert input').checked;");
    assert.equal(await inverted(), true);
    await hover(app, frame(2));
    await press(app, Key.SPACE);
    await waitForText(app, '.filmstrip-enlarged__info', 'Frame 03');
    await press(app, Key.ESCAPE);
    await until('the view closed', async () => !(await viewOpen()));
    assert.equal(await inverted(), true, 'Space over a frame pressed the switch');
    await click(app, '.filmstrip-invert');
    assert.equal(await inverted(), false);
  });

  test('with the pointer away from the frames, Space on the focused lens still toggles it', async () => {
    // The click deselects the lens and leaves the focus, and the pointer, on it.
    await click(app, lensItem);
    await until('the lens inactive and focused', () => js(
      "return document.activeElement.matches('.lens-panel__item:not(.is-active)');"));
    await press(app, Key.SPACE);
    await until('Space selects it again', async () => (await activeLenses()) === 1);
    assert.equal(await viewOpen(), false);
    await press(app, Key.SPACE);
    await until('and deselects it', async () => (await activeLenses()) === 0);
    assert.equal(await viewOpen(), false);
  });
});
