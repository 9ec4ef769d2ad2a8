// The Tools screen in the real window: the plug-in starts the app on a
// manifest whose mode names a preset kind, the user manages that kind's
// presets, exports and imports them through scripted native dialogs, and
// leaves with the exit button.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera, dataDir, lens, presetsDir } from '../lib/bridge.js';
import { scriptedDialogs } from '../lib/dialogs.js';
import { makeZip } from '../lib/files.js';
import { clickElement, clickText, typeInto } from '../lib/pointer.js';

const type = (app, selector, text) => typeInto(app, selector, text);

function alertText(app) {
  return textOf(app, '.modal-alert .modal-message');
}

async function closeAlert(app) {
  await clickText(app, 'OK', '.modal-alert .modal-button');
  await until('the alert to close', async () => (await alertText(app)) === null);
}

function files(home) {
  return fs.existsSync(presetsDir(home)) ? fs.readdirSync(presetsDir(home)).sort() : [];
}

// Cards out of view are not rendered (content-visibility), so their texts
// are read from the document, not from what is drawn.
function cardTitles(app) {
  return app.driver.executeScript(
    "return [...document.querySelectorAll('[data-preset-card] .preset-card-title')].map((e) => e.textContent);");
}

function cardTexts(app, selector) {
  return app.driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
}

function startTools(home, mode, env = {}) {
  const dir = path.join(home, 'Batch');
  const lock = path.join(dir, 'helper.lock');
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode, lockFile: lock });
  return { lock, start: () => startRecorded({ home, args: ['-m', manifest], env }) };
}

describe('the camera manager (any other mode than helper, settings, film or lens)', () => {
  let app;
  let home;
  let dialogs;
  let lock;

  before(async () => {
    home = makeHome();
    dialogs = scriptedDialogs(home);
    const t = startTools(home, 'foo', dialogs.env);
    lock = t.lock;
    app = await t.start();
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('an empty store, then Nikon F3 added once; the same camera again is refused, another serial is kept', async () => {
    await waitForText(app, '.tools-title', 'Tools & Presets');
    assert.equal(await textOf(app, '.tools-subtitle'), 'Manage your camera, film, and lens presets');
    await waitForText(app, '.empty-state', 'No cameras saved yet. Add one above to get started!');
    assert.equal(await textOf(app, '.manage-section h3'), 'Manage Existing Cameras (0)');
    assert.equal(await textOf(app, '.section-title'), 'My Cameras');
    assert.equal(await textOf(app, '.add-new-section .section-title-small'), 'Add a new camera');
    await app.screenshot('managers-camera-empty');

    await type(app, 'input[placeholder="e.g., Nikon, Canon"]', 'Nikon');
    await type(app, 'input[placeholder="e.g., F3, AE-1"]', 'F3');
    await clickText(app, '35mm', '.film-format-button');
    await waitForElement(app, '.frame-size-button');
    await clickText(app, 'Full Frame', '.frame-size-button');
    await waitForText(app, '.btn-add-update', '+ Add Nikon F3');
    await clickText(app, '+ Add Nikon F3', '.btn-add-update');
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (1)');
    assert.deepEqual(files(home), ['camera_Nikon_F3.txt']);
    const text = fs.readFileSync(path.join(presetsDir(home), 'camera_Nikon_F3.txt'), 'utf8');
    assert.match(text, /^Format: 35mm$/m);
    assert.match(text, /^Supported Frame Sizes: 24x36$/m);
    // The form is back at its start.
    assert.equal(await textOf(app, '.btn-add-update'), '+ Add Camera');

    await type(app, 'input[placeholder="e.g., Nikon, Canon"]', 'Nikon');
    await type(app, 'input[placeholder="e.g., F3, AE-1"]', 'F3');
    await clickText(app, '35mm', '.film-format-button');
    await clickText(app, '+ Add Nikon F3', '.btn-add-update');
    await waitForText(app, '.modal-alert .modal-message',
      'A preset for this camera already exists ("Nikon F3"). Select it and choose Edit to change it.');
    assert.equal(await textOf(app, '.modal-alert .modal-title'), 'Warning');
    await closeAlert(app);
    assert.deepEqual(files(home), ['camera_Nikon_F3.txt']);

    await type(app, 'input[placeholder="e.g., 2001234"]', '7702');
    await clickText(app, '+ Add Nikon F3', '.btn-add-update');
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (2)');
    assert.equal(files(home).length, 2);
    const subtitles = await until('both cards', async () => {
      const t = (await cardTexts(app, '.preset-card-subtitle')).sort();
      return t.length === 2 ? t : null;
    });
    assert.deepEqual(subtitles, ['35mm', '35mm • S/N: 7702']);
  });

  test('missing fields warn and send nothing; a search that matches nothing says so', async () => {
    await clickText(app, '+ Add Camera', '.btn-add-update');
    await waitForText(app, '.modal-alert .modal-message', 'Please fill in Make, Model, and Camera Type');
    await closeAlert(app);
    await type(app, '.search-input', 'hasselblad');
    await waitForText(app, '.empty-state', 'No cameras match your search.');
    assert.equal(await textOf(app, '.manage-section h3'), 'Manage Existing Cameras (0)');
    await type(app, '.search-input', 'nikon');
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (2)');
    const el = await app.driver.findElement(By.css('.search-input'));
    await el.clear();
    await el.sendKeys(' ', Key.BACK_SPACE);
  });

  test('delete asks in the manager\'s own dialog, then removes the file', async () => {
    await clickText(app, '35mm • S/N: 7702', '[data-preset-card] .preset-card-subtitle');
    await waitForElement(app, '.action-buttons-popup');
    await clickText(app, 'Delete', '.action-buttons-popup .action-button');
    await waitForText(app, '.modal-confirm .modal-title', 'Confirm Delete');
    assert.equal(await textOf(app, '.modal-confirm .modal-message'), 'Delete camera "Nikon F3"?');
    await clickText(app, 'Delete', '.modal-confirm .modal-button');
    await waitForText(app, '.modal-alert .modal-message', 'Camera deleted successfully');
    assert.equal(await textOf(app, '.modal-confirm'), null);
    await closeAlert(app);
    assert.deepEqual(files(home), ['camera_Nikon_F3.txt']);
  });

  test('export writes a cameras archive where the save dialog points', async () => {
    const out = path.join(home, 'exports', 'my cameras.kvcameras');
    fs.mkdirSync(path.dirname(out), { recursive: true });
    dialogs.answer(out);
    await app.driver.findElement(By.css('button[aria-label="Export cameras"]')).click();
    await waitForText(app, '.modal-alert .modal-message', 'Exported 1 camera preset.');
    await closeAlert(app);
    const call = dialogs.calls().at(-1);
    assert.equal(call.dialog, 'save');
    assert.deepEqual(call.options, {
      title: 'Export Camera Presets',
      defaultPath: 'Kelvra-Cameras.kvcameras',
      filters: [{ name: 'Kelvra Camera Presets', extensions: ['kvcameras'] }],
    });
    const listing = execFileSync('unzip', ['-Z1', out]).toString().split('\n').filter(Boolean);
    assert.deepEqual(listing, ['presets/cameras.json', 'manifest.json']);
    const manifest = JSON.parse(execFileSync('unzip', ['-p', out, 'manifest.json']).toString());
    assert.equal(manifest.kind, 'cameras');

    // A "folder" that is a file: the back end's words, after the kind's.
    fs.writeFileSync(path.join(home, 'a file'), '');
    dialogs.answer(path.join(home, 'a file', 'x.kvcameras'));
    await app.driver.findElement(By.css('button[aria-label="Export cameras"]')).click();
    await waitForText(app, '.modal-alert .modal-message', /^Failed to export cameras: Failed to create backup directory: /);
    await closeAlert(app);

    // A cancelled dialog shows nothing.
    dialogs.answer(null);
    const before = dialogs.calls().length;
    await app.driver.findElement(By.css('button[aria-label="Export cameras"]')).click();
    await dialogs.waitForCalls(before + 1);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await alertText(app), null);
  });

  test('import: conflicts are decided in the dialog, each sent once; invalid and broken files are reported', async () => {
    const out = path.join(home, 'exports', 'my cameras.kvcameras');
    // The same archive again: its one camera meets the stored one.
    dialogs.answer(out);
    await app.driver.findElement(By.css('button[aria-label="Import cameras"]')).click();
    await waitForText(app, '.modal-title', 'Resolve Import Conflicts');
    assert.equal((await textOf(app, '.import-conflict-summary')).trim(), '1 conflict(s) need a decision.');
    const radios = await app.driver.executeScript(
      "return [...document.querySelectorAll('.import-conflict-option input')].map((i) => [i.name, i.value, i.checked]);");
    assert.deepEqual(radios, [
      ['decision-camera:0', 'skip', true],
      ['decision-camera:0', 'replace', false],
      ['decision-camera:0', 'add', false],
    ]);
    assert.match(await textOf(app, '.import-conflict-card'), /Incoming[\s\S]*Nikon F3[\s\S]*Format: 35mm[\s\S]*Existing/i);
    await app.screenshot('managers-import-conflicts');
    await app.driver.findElement(By.css('input[name="decision-camera:0"][value="replace"]')).click();
    await clickText(app, 'Apply Import', '.import-conflict-footer .modal-button');
    await waitForText(app, '.modal-alert .modal-message', 'Camera import complete. Added: 0 • Replaced: 1 • Skipped: 0');
    await closeAlert(app);
    assert.deepEqual(files(home), ['camera_Nikon_F3.txt']);

    // An archive made by hand: one good camera, one without a model.
    const handMade = path.join(home, 'exports', 'hand.kvcameras');
    makeZip(handMade, [
      ['presets/cameras.json', JSON.stringify([
        camera({ manufacturer: 'Leica', model: 'M6' }),
        { ...camera({ manufacturer: 'Nikon', model: '' }), name: 'Nikon <img src=x onerror=alert(1)>' },
      ])],
      ['manifest.json', JSON.stringify({ format: 'kelvra-backup', version: 1, kind: 'cameras', created_at: '2026-01-01T00:00:00Z',
        sections: ['cameras'] })],
    ]);
    dialogs.answer(handMade);
    await app.driver.findElement(By.css('button[aria-label="Import cameras"]')).click();
    await waitForText(app, '.modal-alert .modal-message', /^Camera import complete\./);
    assert.equal(await textOf(app, '.modal-alert .modal-title'), 'Warning');
    assert.equal(await alertText(app),
      'Camera import complete.\nAdded: 1 • Replaced: 0 • Skipped: 0 • Invalid: 1\n\nSkipped:\nNikon Unknown (Missing model)');
    await closeAlert(app);
    assert.deepEqual(files(home), ['camera_Leica_M6.txt', 'camera_Nikon_F3.txt']);

    // Not a ZIP at all.
    const junk = path.join(home, 'exports', 'junk.kvcameras');
    fs.writeFileSync(junk, 'this is not an archive');
    dialogs.answer(junk);
    await app.driver.findElement(By.css('button[aria-label="Import cameras"]')).click();
    await waitForText(app, '.modal-alert .modal-message', /^Failed to import cameras: Failed to read backup archive: /);
    assert.equal(await textOf(app, '.modal-alert .modal-title'), 'Error');
    await closeAlert(app);
  });

  test('"Exit & Return to Lightroom" exits 0 and removes the lock file', async () => {
    await until('the lock file', () => fs.existsSync(lock));
    await app.driver.findElement(By.css('.btn-exit-lightroom')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
    assert.equal(fs.existsSync(lock), false);
    assert.ok(fs.existsSync(dataDir(home)));
  });
});

describe('the lens manager (mode "lens")', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    bridgeCalls(home, [['save_lens_preset', { preset: lens({ lens_name: 'Old 135', focal_min: '135', aperture_max: '2.8' }) }]]);
    const t = startTools(home, 'lens');
    app = await t.start();
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('only the lens manager shows', async () => {
    await waitForText(app, '.section-title', 'My Lenses');
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('.content-wrapper').length;"), 1);
    assert.equal(await textOf(app, '.add-new-section .section-title-small'), 'Add a new lens');
  });

  test('a prime lens keeps its name rule; number fields refuse letters and a second point', async () => {
    await type(app, 'input[placeholder="e.g., Sigma"]', 'Sigma');
    await type(app, 'input[placeholder="e.g., 85mm f/1.4 DG DN Art"]', 'Sigma 85mm f/1.4');
    await type(app, 'input[placeholder="e.g., 85"]', '8x5');
    assert.equal(await app.driver.findElement(By.css('input[placeholder="e.g., 85"]')).getAttribute('value'), '85');
    await type(app, 'input[placeholder="e.g., 1.4"]', '1.4.');
    assert.equal(await app.driver.findElement(By.css('input[placeholder="e.g., 1.4"]')).getAttribute('value'), '1.4');
    await waitForText(app, '.lens-preview-name', 'Sigma 85mm f/1.4 85mm ƒ/1.4');
    await clickText(app, '+ Add Sigma 85mm f/1.4 85mm ƒ/1.4', '.btn-add-update');
    await waitForText(app, '.manage-section h3', 'Manage Existing Lenses (2)');
    const stored = bridgeCalls(home, [['load_lens_presets']])[0].find((l) => l.manufacturer === 'Sigma');
    assert.equal(stored.model, '85mm f/1.4');
    assert.equal(stored.focal_max, '85');
    assert.equal(stored.name, 'Sigma 85mm f/1.4 85mm ƒ/1.4');
    assert.equal(stored.icon, 'lenses/lens-small.svg');
  });

  test('a zoom is named with a hyphen and previewed with an en dash', async () => {
    await app.driver.findElement(By.css('.toggle-switch input')).click();
    await type(app, 'input[placeholder="e.g., Sigma"]', 'Nikon');
    await type(app, 'input[placeholder="e.g., 85"]', '24');
    await type(app, 'input[placeholder="e.g., 135"]', '70');
    await type(app, 'input[placeholder="e.g., 1.4"]', '2.8');
    await waitForText(app, '.lens-preview-name', 'Nikon 24-70mm ƒ/2.8');
    assert.equal(await textOf(app, '.lens-preview-spec'), '24–70mm · ƒ/2.8');
    await app.screenshot('managers-lens-form');
  });

  test('an icon picked on a card rewrites that lens in its own file', async () => {
    const before = fs.readdirSync(presetsDir(home)).sort();
    const card = await app.driver.executeScript(
      "return [...document.querySelectorAll('[data-preset-card]')].find((c) => c.textContent.includes('Old 135'));");
    await clickElement(app, await card.findElement(By.css('.preset-card-icon')));
    assert.equal((await card.getAttribute('class')).includes('selected'), false);
    await waitForText(app, '.icon-picker-title', 'Select Lens Icon');
    await app.driver.findElement(By.css('.icon-picker-button[title="lenses/tlr.svg"]')).click();
    await until('the icon to be stored', () => bridgeCalls(home, [['load_lens_presets']])[0]
      .find((l) => l.lens_name === 'Old 135')?.icon === 'lenses/tlr.svg');
    assert.deepEqual(fs.readdirSync(presetsDir(home)).sort(), before);
  });
});

describe('stored cameras (mode "camera")', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    bridgeCalls(home, [
      ['save_camera_preset', { preset: camera({ manufacturer: 'Mamiya', model: 'RB67', film_format: 'medium_format_6x7',
        supported_frame_sizes: ['6_4_5', '6x7'] }) }],
      ['save_camera_preset', { preset: camera({ manufacturer: 'Canon', model: 'AE-1' }) }],
      ['save_camera_preset', { preset: camera({ manufacturer: 'Zeiss', model: '<b>Ikon</b>', film_format: 'aps' }) }],
    ]);
    app = await startTools(home, 'camera').start();
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('cards show family and frame-size labels, names as text, sorted by name', async () => {
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (3)');
    assert.deepEqual(await cardTitles(app), ['Canon AE-1', 'Mamiya RB67', 'Zeiss <b>Ikon</b>']);
    const mamiya = await app.driver.executeScript(`
      const card = [...document.querySelectorAll('[data-preset-card]')].find((c) => c.textContent.includes('Mamiya'));
      return [card.querySelector('.preset-card-subtitle').textContent, card.querySelector('.preset-card-frame-sizes').textContent];`);
    assert.deepEqual(mamiya, ['Medium Format', 'Frame Sizes: 6×4.5cm, 6×7cm']);
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('b').length;"), 0);
    const sort = await app.driver.findElement(By.css('.sort-dropdown'));
    await sort.sendKeys('Name (Z-A)');
    await until('the reverse order', async () => (await cardTitles(app))[0] === 'Zeiss <b>Ikon</b>');
    await app.screenshot('managers-camera-list');
  });

  test('the format chips filter the list and "Clear Filters" shows while one is chosen', async () => {
    const chips = (await cardTexts(app, '.filter-chip')).map((t) => t.trim());
    assert.deepEqual(chips, ['35mm', 'APS', 'medium_format_6x7']);
    assert.equal(await textOf(app, '.filter-clear-button'), null);
    await clickText(app, 'APS', '.filter-chip');
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (1)');
    await clickText(app, 'Clear Filters', '.filter-clear-button');
    await waitForText(app, '.manage-section h3', 'Manage Existing Cameras (3)');
    assert.equal(await textOf(app, '.filter-clear-button'), null);
  });

  test('edit fills the form and updates the same file', async () => {
    await clickText(app, 'Canon AE-1', '[data-preset-card] .preset-card-title');
    await clickText(app, 'Edit', '.action-buttons-popup .action-button');
    await waitForText(app, '.btn-add-update', 'Update Canon AE-1');
    assert.equal(await textOf(app, '.btn-cancel'), 'Cancel Edit');
    await type(app, 'input[placeholder="e.g., 2001234"]', '555');
    await clickText(app, 'Update Canon AE-1', '.btn-add-update');
    await waitForText(app, '.btn-add-update', '+ Add Camera');
    const stored = bridgeCalls(home, [['load_camera_presets']])[0];
    assert.equal(stored.length, 3);
    assert.equal(stored.find((c) => c.model === 'AE-1').serial, '555');
  });
});

describe('the film manager (mode "film")', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    fs.mkdirSync(dataDir(home), { recursive: true });
    fs.writeFileSync(path.join(dataDir(home), 'custom_config.json'), JSON.stringify({
      customFilmTypes: [],
      customFilmFormats: [{ value: 'half_frame', label: 'Half Frame Roll', icon: 'films/custom-film.svg' }],
      customFrameSizeConfig: { userCustom: {}, lastModified: '2026-01-01T00:00:00.000Z' },
      lastModified: '2026-01-01T00:00:00.000Z',
    }));
    app = await startTools(home, 'film').start();
  });
  after(async () => {
    if (app) await app.stop();
  });

  async function choose(placeholder, label) {
    await clickText(app, placeholder, '#custom-dropdown-button span');
    await waitForElement(app, '#custom-dropdown-menu');
    await clickText(app, label, '#custom-dropdown-menu [role="option"]');
  }

  test('a film without a format is saved and compared as 35mm', async () => {
    await waitForText(app, '.section-title', 'My Films');
    assert.equal(await app.driver.findElement(By.css('.preset-preview-container')).getAttribute('title'),
      'Film format icon (automatically determined)');
    await type(app, 'input[placeholder="e.g., Kodak, Ilford"]', 'Kodak');
    await type(app, 'input[placeholder="e.g., Portra, HP5"]', 'Portra');
    await type(app, 'input[placeholder="e.g., 400"]', '400');
    await clickText(app, '+ Add Kodak Portra 400', '.btn-add-update');
    await waitForText(app, '.manage-section h3', 'Manage Existing Films (1)');
    const stored = bridgeCalls(home, [['load_film_presets']])[0];
    assert.equal(stored[0].format, '35mm');
    assert.equal(stored[0].icon, 'films/35mm.svg');

    await type(app, 'input[placeholder="e.g., Kodak, Ilford"]', 'Kodak');
    await type(app, 'input[placeholder="e.g., Portra, HP5"]', 'Portra');
    await type(app, 'input[placeholder="e.g., 400"]', '400');
    await choose('Select Format', '35mm');
    await clickText(app, '+ Add Kodak Portra 400', '.btn-add-update');
    await waitForText(app, '.modal-alert .modal-message',
      'A preset for this film already exists ("Kodak Portra 400"). Select it and choose Edit to change it.');
    await closeAlert(app);
  });

  test('a custom format takes the icon picked in "Select Film Icon"', async () => {
    await type(app, 'input[placeholder="e.g., Portra, HP5"]', 'Gold');
    await type(app, 'input[placeholder="e.g., 400"]', '200');
    await choose('35mm', 'Half Frame Roll');
    const tile = await app.driver.findElement(By.css('.preset-preview-container'));
    assert.equal(await tile.getAttribute('title'), 'Click to change icon');
    await tile.click();
    await waitForText(app, '.icon-picker-title', 'Select Film Icon');
    await app.driver.findElement(By.css('.icon-picker-button[title="films/aps.svg"]')).click();
    await until('the tile to show the custom icon', async () =>
      (await tile.getAttribute('class')).includes('has-custom-icon'));
    await clickText(app, '+ Add Kodak Gold 200', '.btn-add-update');
    await waitForText(app, '.manage-section h3', 'Manage Existing Films (2)');
    const gold = bridgeCalls(home, [['load_film_presets']])[0].find((f) => f.film_name === 'Gold');
    assert.equal(gold.format, 'half_frame');
    assert.equal(gold.icon, 'films/aps.svg');
    // The next new film starts without a custom icon.
    assert.equal((await tile.getAttribute('class')).includes('has-custom-icon'), false);
    await app.screenshot('managers-film');
  });
});
