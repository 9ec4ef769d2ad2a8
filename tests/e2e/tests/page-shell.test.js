// The raw-file alert in the real window holds the keyboard and the pointer:
// the workflow step behind it is out of reach, Escape and a drag out of the
// box leave it open, and the keys that do close it end the application.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';

// Where the focus is: inside the dialog box, or what it is outside it.
const FOCUS = `
  const a = document.activeElement;
  if (a && a.closest('.modal-content')) return 'dialog:' + (a.className || a.tagName);
  return 'outside:' + (a ? a.id || a.tagName : 'none');`;

describe('the raw-file alert holds the keyboard and the pointer', () => {
  let app;
  let batch;

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Raw Keys');
    const [jpeg] = makeJpegs(dir, 1);
    const raw = path.join(dir, 'IMG_0042.ARW');
    fs.writeFileSync(raw, 'not really a raw file');
    const lock = path.join(dir, 'keys.lock');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: [raw, jpeg], lockFile: lock });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await waitForElement(app, '.modal-overlay .modal-alert');
    await until('the heartbeat', () => fs.existsSync(lock));
    batch = { dir, lock, manifest, text: fs.readFileSync(manifest, 'utf8') };
  });
  after(async () => {
    if (app) await app.stop();
  });

  const alive = () => !fs.existsSync(app.statusFile);
  const focus = () => app.driver.executeScript(FOCUS);
  const alertOpen = () => app.driver.executeScript("return !!document.querySelector('.modal-overlay .modal-alert');");

  test('the focus starts in the alert, which is named by its title, and the page behind is inert', async () => {
    assert.equal(await focus(), 'dialog:modal-button modal-button-primary');
    const shape = await app.driver.executeScript(`
      const box = document.querySelector('.modal-content');
      const title = document.getElementById(box.getAttribute('aria-labelledby'));
      return {
        role: box.getAttribute('role'),
        title: title && title.textContent,
        manualInert: !!document.getElementById('method-button-manual').closest('[inert]'),
        headerInert: !!document.querySelector('header').closest('[inert]'),
        boxInert: !!box.closest('[inert]'),
      };`);
    assert.deepEqual(shape, {
      role: 'alertdialog',
      title: '⚠️ Proprietary RAW Files Detected',
      manualInert: true,
      headerInert: true,
      boxInert: false,
    });
  });

  test('Tab and Shift+Tab go round the alert\'s two buttons and never reach the workflow step', async () => {
    const seen = [];
    for (let i = 0; i < 5; i += 1) {
      await app.driver.actions().sendKeys(Key.TAB).perform();
      seen.push(await focus());
    }
    await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    seen.push(await focus());
    const close = 'dialog:modal-close';
    const ok = 'dialog:modal-button modal-button-primary';
    assert.deepEqual(seen, [close, ok, close, ok, close, ok]);
  });

  test('Escape leaves the alert open and the application running', async () => {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await alertOpen(), true);
    assert.equal(alive(), true);
  });

  test('pressing in the box and releasing on the dimmed surroundings leaves it open', async () => {
    const message = await app.driver.findElement(By.css('.modal-message'));
    const overlay = await app.driver.findElement(By.css('.modal-overlay'));
    const { width, height } = await overlay.getRect();
    await app.driver.actions()
      .move({ origin: message })
      .press()
      .move({ origin: overlay, x: Math.round(-width / 2) + 10, y: Math.round(-height / 2) + 10 })
      .release()
      .perform();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await alertOpen(), true);
    assert.equal(alive(), true);
    // And the other way round: a press on the surroundings that ends in the box.
    await app.driver.actions()
      .move({ origin: overlay, x: Math.round(-width / 2) + 10, y: Math.round(-height / 2) + 10 })
      .press()
      .move({ origin: message })
      .release()
      .perform();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await alertOpen(), true);
    assert.equal(alive(), true);
    await app.screenshot('page-shell-raw-alert-after-drag');
  });

  test('Tab, Tab, Enter ends the application and leaves the batch as it was', async () => {
    // Tab round to the dialog's button, as a person would, to start from it.
    const onButton = () => app.driver.executeScript(
      "return document.activeElement === document.querySelector('.modal-actions button');");
    for (let i = 0; i < 3 && !(await onButton()); i += 1) await app.driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await onButton(), true);
    await app.driver.actions().sendKeys(Key.TAB, Key.TAB, Key.ENTER).perform().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    assert.equal(fs.readFileSync(batch.manifest, 'utf8'), batch.text);
    assert.equal(fs.existsSync(batch.lock), true);
  });
});
