// The component styles as the real window computes them: the managers'
// toolbar, card popup and delete question, the import question's skipped
// rows, the sign-in footer, the camera step's frame-size label, the step
// lists' end fades and the settings' restore outcome. Clicks, hovers, keys
// and the wheel are WebDriver's, so what is measured is what a person meets.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera, film } from '../lib/bridge.js';
import { scriptedDialogs } from '../lib/dialogs.js';
import { makeZip } from '../lib/files.js';
import { writeSession } from '../lib/accounts.js';
import { startService } from '../lib/service.js';
import { click, clickButton, hover } from '../lib/pointer.js';

/** The computed values of `props` on the first element matching `selector`. */
function styleOf(app, selector, props) {
  return app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    if (!el) throw new Error('no element ' + arguments[0]);
    const s = getComputedStyle(el);
    return Object.fromEntries(arguments[1].map((p) => [p, s.getPropertyValue(p)]));`, selector, props);
}

async function styleValue(app, selector, prop) {
  return (await styleOf(app, selector, [prop]))[prop];
}

function rectOf(app, selector) {
  return app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    if (!el) throw new Error('no element ' + arguments[0]);
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`, selector);
}

/** Waits until the computed `prop` of `selector` is `wanted` (a transition may run first). */
async function waitForStyle(app, selector, prop, wanted) {
  let seen;
  try {
    await until(`${selector} ${prop}`, async () => {
      seen = await styleValue(app, selector, prop);
      return seen === wanted;
    });
  } catch (e) {
    throw new Error(`${selector} ${prop} stayed ${seen}, not ${wanted}`, { cause: e });
  }
}

function element(app, selector) {
  return app.driver.findElement(By.css(selector));
}

function near(actual, wanted, what) {
  assert.ok(Math.abs(actual - wanted) < 0.5, `${what}: ${actual}, not ${wanted}`);
}

function startOn(home, mode, env = {}) {
  const dir = path.join(home, 'Batch');
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode });
  return startRecorded({ home, args: ['-m', manifest], env });
}

describe('the camera manager', () => {
  let app;
  let home;
  let dialogs;

  before(async () => {
    home = makeHome();
    dialogs = scriptedDialogs(home);
    bridgeCalls(home, [
      ['save_camera_preset', { preset: camera({ manufacturer: 'Nikon', model: 'F3' }) }],
      ['save_camera_preset', { preset: camera({ manufacturer: 'Canon', model: 'AE-1' }) }],
    ]);
    app = await startOn(home, 'camera', dialogs.env);
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (2)');
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the header and toolbar: a white title icon, the sort list with its chevron, 36-pixel icon buttons, the search field', async () => {
    await app.screenshot('component-styles-manager');
    assert.equal(await styleValue(app, '.content-header .icon-large-invert', 'filter'), 'brightness(0) invert(1)');
    assert.equal(await styleValue(app, '.content-header-left', 'column-gap'), '12px');
    assert.equal(await styleValue(app, '.content-header-actions', 'column-gap'), '10px');

    assert.deepEqual(await styleOf(app, '.sort-dropdown', ['height', 'padding-left', 'padding-right', 'font-size',
      'border-top-width', 'border-top-color', 'border-top-left-radius', 'background-color']), {
      height: '36px', 'padding-left': '12px', 'padding-right': '32px', 'font-size': '13px', 'border-top-width': '2px',
      'border-top-color': 'rgb(68, 68, 68)', 'border-top-left-radius': '6px', 'background-color': 'rgb(42, 42, 42)',
    });
    assert.match(await styleValue(app, '.sort-dropdown', 'background-image'),
      /^linear-gradient\(.*rgb\(125, 122, 201\).*\), linear-gradient\(.*rgb\(125, 122, 201\).*\)$/, 'the purple chevron');

    for (const label of ['Export cameras', 'Import cameras']) {
      assert.deepEqual(await styleOf(app, `.icon-action-button[aria-label="${label}"]`, ['width', 'height',
        'background-color', 'border-top-width', 'border-top-color', 'border-top-left-radius']), {
        width: '36px', height: '36px', 'background-color': 'rgb(32, 32, 32)', 'border-top-width': '1px',
        'border-top-color': 'rgb(58, 58, 58)', 'border-top-left-radius': '8px',
      }, label);
      assert.deepEqual(await styleOf(app, `.icon-action-button[aria-label="${label}"] svg`, ['width', 'height', 'filter']),
        { width: '18px', height: '18px', filter: 'brightness(0) invert(1)' }, `${label}: a white drawing`);
    }

    assert.equal(await styleValue(app, '.search-input', 'padding-left'), '36px');
    const field = await rectOf(app, '.search-input');
    const icon = await rectOf(app, '.search-icon');
    near(icon.left - field.left, 10, 'the magnifier from the field\'s left');
    near((icon.top + icon.bottom) / 2, (field.top + field.bottom) / 2, 'the magnifier\'s middle');
  });

  test('a search that matches nothing: the empty state has 32 pixels all round', async () => {
    const search = await element(app, '.search-input');
    await search.click();
    await search.sendKeys('zzz');
    await waitForText(app, '.empty-state', 'No cameras match your search.');
    assert.deepEqual(await styleOf(app, '.empty-state', ['padding-top', 'padding-right', 'padding-bottom', 'padding-left',
      'color', 'text-align']), {
      'padding-top': '32px', 'padding-right': '32px', 'padding-bottom': '32px', 'padding-left': '32px',
      color: 'rgb(153, 153, 153)', 'text-align': 'center',
    });
    await search.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await waitForElement(app, '[data-preset-card]');
  });

  test('the selected card\'s popup is as wide as the card and 4 below it', async () => {
    const card = await element(app, '[data-preset-card]');
    await card.click();
    await waitForElement(app, '.action-buttons-popup');
    const cardBox = await rectOf(app, '[data-preset-card].selected');
    const popup = await rectOf(app, '.action-buttons-popup');
    near(popup.left, cardBox.left, 'popup left');
    near(popup.right, cardBox.right, 'popup right');
    near(popup.top, cardBox.bottom + 4, 'popup top');
    await app.screenshot('component-styles-popup');
  });

  test('Edit turns light purple and Delete dark red under the pointer', async () => {
    const remove = '.action-buttons-popup .action-button.danger';
    assert.equal(await styleValue(app, remove, 'background-color'), 'rgb(231, 76, 60)');
    await hover(app, '.action-buttons-popup .action-button:not(.danger)');
    await waitForStyle(app, '.action-buttons-popup .action-button:not(.danger)', 'background-color', 'rgb(139, 127, 209)');
    await hover(app, remove);
    await waitForStyle(app, remove, 'background-color', 'rgb(192, 57, 43)');
  });

  test('the delete question veils the window in black at 80 %', async () => {
    await click(app, '.action-buttons-popup .action-button.danger');
    await waitForText(app, '.modal-content .modal-message', 'Delete camera "Canon AE-1"?');
    assert.equal(await styleValue(app, '.modal-overlay', 'background-color'), 'rgba(0, 0, 0, 0.8)');
    await app.screenshot('component-styles-delete');
    await clickButton(app, 'Cancel', '.modal-content');
    await until('the question to close', async () => !(await app.driver.executeScript('return !!document.querySelector(".modal-overlay")')));
  });

  test('the import question\'s skipped rows: a rule above each but the first', async () => {
    const archive = path.join(home, 'exports', 'mixed.kvcameras');
    makeZip(archive, [
      ['presets/cameras.json', JSON.stringify([
        camera({ manufacturer: 'Nikon', model: 'F3' }),
        camera({ manufacturer: 'Leica', model: '' }),
        camera({ manufacturer: 'Pentax', model: '' }),
      ])],
      ['manifest.json', JSON.stringify({ format: 'kelvra-backup', version: 1, kind: 'cameras', created_at: '2026-01-01T00:00:00Z',
        sections: ['cameras'] })],
    ]);
    dialogs.answer(archive);
    await click(app, 'button[aria-label="Import cameras"]');
    await until('two skipped rows', () => app.driver.executeScript(
      'return document.querySelectorAll(".import-conflict-invalid-row").length === 2'));
    await app.screenshot('component-styles-import');
    const rules = await app.driver.executeScript(`return [...document.querySelectorAll('.import-conflict-invalid-row')]
      .map((r) => { const s = getComputedStyle(r); return [s.borderTopStyle, s.borderTopWidth, s.borderTopColor]; });`);
    assert.deepEqual(rules[0].slice(0, 2), ['none', '0px'], 'the first row');
    assert.deepEqual(rules[1], ['solid', '1px', 'rgb(47, 47, 47)'], 'the second row');
    await clickButton(app, 'Cancel', '.import-conflict-footer');
  });
});

describe('the sign-in screen', () => {
  let app;
  let svc;
  let token;

  // Signed in at the start; the service ends the session in the test.
  before(async () => {
    svc = await startService();
    svc.addAccount('ann@example.com', 'correct horse', 'Ann', 'Lee');
    const home = makeHome();
    token = svc.issueToken('ann@example.com', 'device-of-this-computer');
    writeSession(home, { token, deviceId: 'device-of-this-computer', email: 'ann@example.com' });
    app = await startOn(home, 'helper', { KELVRA_API_BASE: svc.base });
  });
  after(async () => {
    if (app) await app.stop();
    if (svc) await svc.stop();
  });

  test('its footer sits 4 below the button', async () => {
    await waitForElement(app, '#method-step', 120000);
    svc.revokeToken(token);
    // The window gaining focus finds the session ended and sends the user
    // to sign in; the window of a virtual display never gains it the way a
    // desktop's does. The page listens once its start-up check is done, so
    // it is told again until it has heard.
    await until('the sign-in screen', () => app.driver.executeScript(`
      window.dispatchEvent(new Event('focus'));
      return !!document.querySelector('#signin-root');`), 120000, 500);
    await app.screenshot('component-styles-signin');
    const button = await rectOf(app, '.signin-btn--block');
    const footer = await rectOf(app, '.signin-footer');
    near(footer.top - button.bottom, 4, 'from the button to the footer');
    assert.equal(await styleValue(app, '.signin-footer', 'padding-top'), '0px');
  });
});

describe('the film and camera steps', () => {
  let app;

  before(async () => {
    const home = makeHome();
    bridgeCalls(home, Array.from({ length: 20 }, (_, i) => ['save_film_preset', {
      preset: film({ manufacturer: 'Kodak', film_name: `Roll ${String(i + 1).padStart(2, '0')}`, iso: '400' }),
    }]));
    app = await startOn(home, 'helper');
    await waitForElement(app, '#method-button-manual', 120000);
    await click(app, '#method-button-manual');
    await until('the film cards', () => app.driver.executeScript(
      'return document.querySelectorAll("#film-preset-grid .preset-card").length === 20'));
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the film list fades at the end that has more cards beyond it', async () => {
    const top = '#film-sidebar .list-fade--top';
    const bottom = '#film-sidebar .list-fade--bottom';
    await waitForStyle(app, top, 'opacity', '0');
    await waitForStyle(app, bottom, 'opacity', '1');
    assert.match(await styleValue(app, bottom, 'background-image'), /rgb\(35, 35, 35\)/, 'the fade ends in the panel\'s colour');
    await app.screenshot('component-styles-film-fade-top');
    const list = await element(app, '#film-sidebar .preset-list-scroller');
    await app.driver.actions().scroll(0, 0, 0, 20000, list).perform();
    await waitForStyle(app, top, 'opacity', '1');
    await waitForStyle(app, bottom, 'opacity', '0');
    await app.screenshot('component-styles-film-fade-bottom');
  });

  test('the camera step labels "Supported Frame Sizes" as a small label', async () => {
    const cards = await app.driver.findElements(By.css('#film-preset-grid .preset-card'));
    await cards.at(-1).click();
    await until('Continue to be offered', async () => (await element(app, '#film-continue-button')).isEnabled());
    await click(app, '#film-continue-button');
    await waitForElement(app, '#camera-step-root');
    const types = await app.driver.findElements(By.css('.camera-type-button'));
    await types[0].click();
    await until('the frame sizes', () => app.driver.executeScript(
      "return [...document.querySelectorAll('label')].some((l) => l.textContent.startsWith('Supported Frame Sizes'))"));
    const label = await app.driver.executeScript(`
      const l = [...document.querySelectorAll('label')].find((e) => e.textContent.startsWith('Supported Frame Sizes'));
      const s = getComputedStyle(l);
      return [l.className, s.fontSize, s.marginBottom, s.color];`);
    assert.deepEqual(label, ['form-label-small', '13px', '4px', 'rgb(187, 187, 187)']);
  });
});

describe('the settings screen', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    app = await startOn(home, 'settings');
    await waitForElement(app, '.settings-restore-btn', 120000);
  });
  after(async () => {
    if (app) await app.stop();
  });

  const closeOutcome = async (selector) => {
    await clickButton(app, 'OK', selector);
    await until('the dialog to close', () => app.driver.executeScript("return !document.querySelector('.modal-alert');"));
  };

  test('the restore outcome titles "Error" in red, and "Success" in its own green', async () => {
    // A folder in the configuration's place: the save cannot replace it.
    const config = path.join(home, 'Library', 'Application Support', 'Kelvra', 'custom_config.json');
    fs.mkdirSync(path.join(config, 'in-the-way'), { recursive: true });
    await click(app, '.settings-restore-btn');
    await clickButton(app, 'Restore', '.modal-confirm');
    await waitForText(app, '.settings-restore-outcome .modal-message', 'Failed to restore default settings.');
    assert.equal(await styleValue(app, '.settings-restore-outcome .modal-title', 'color'), 'rgb(231, 76, 60)');
    await closeOutcome('.settings-restore-outcome');

    fs.rmSync(config, { recursive: true });
    await click(app, '.settings-restore-btn');
    await clickButton(app, 'Restore', '.modal-confirm');
    await waitForText(app, '.settings-restore-outcome .modal-message', 'Default settings restored successfully!');
    assert.equal(await styleValue(app, '.settings-restore-outcome .modal-title', 'color'), 'rgb(76, 175, 80)');
    await closeOutcome('.settings-restore-outcome');

    // Beside a plain success alert: the logs cleared in Diagnostics.
    await click(app, '.settings-tabs [data-tab="diagnostics"]');
    await clickButton(app, 'Clear', '#settings-debug-logs');
    await clickButton(app, 'Clear', '.modal-confirm');
    await waitForText(app, '.modal-alert .modal-message', 'Debug logs cleared successfully!');
    assert.equal(await styleValue(app, '.modal-alert .modal-title', 'color'), 'rgb(74, 222, 128)');
    await closeOutcome('.modal-alert');
  });
});
