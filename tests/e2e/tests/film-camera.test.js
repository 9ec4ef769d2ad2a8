// The film and camera steps in the real window, with presets, pins, counts
// and a custom configuration prepared through the real back end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera as cameraRecord, dataDir, film as filmRecord, presetsDir } from '../lib/bridge.js';
import { cardTitles, chipTexts, click, clickButton, sectionLabels, typeInto, valueOf, waitForFile } from '../lib/film-camera.js';
import { press, pressShifted } from '../lib/keys.js';
import { clickText, hover } from '../lib/pointer.js';

const XSS = '<img src=x onerror=alert(1)>';

async function openFilmStep(home) {
  const dir = path.join(home, 'Batch');
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode: 'helper' });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  await waitForElement(app, '#method-button-manual');
  await click(app, '#method-button-manual');
  await waitForElement(app, '#film-step-root');
  return app;
}

const usageFile = (home) => path.join(dataDir(home), 'usage.json');

describe('film and camera steps with presets', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    bridgeCalls(home, [
      ['save_film_preset', { preset: filmRecord({ name: 'Ilford HP5 Plus', manufacturer: 'Ilford', film_name: 'HP5 Plus', iso: '400', format: 'medium_format', film_stock_type: 'Black & White (Standard)' }) }],
      ['save_film_preset', { preset: filmRecord({ name: XSS, manufacturer: 'Fuji', film_name: 'Velvia', iso: '50', format: '35mm' }) }],
      ['save_film_preset', { preset: filmRecord({ name: 'Kodak Gold 200', manufacturer: 'Kodak', film_name: 'Gold', iso: '200', format: '35mm' }) }],
      ['save_camera_preset', { preset: cameraRecord({ name: 'Mamiya RB67', manufacturer: 'Mamiya', model: 'RB67', film_format: 'medium_format_6x7' }) }],
      ['save_camera_preset', { preset: cameraRecord({ name: 'Hasselblad 500C/M', manufacturer: 'Hasselblad', model: '500C/M', film_format: 'medium_format_6_6' }) }],
      ['save_camera_preset', { preset: cameraRecord({ name: 'Canon AE-1', manufacturer: 'Canon', model: 'AE-1', film_format: '35mm' }) }],
      ['set_preset_pinned', { kind: 'film', key: 'fuji|velvia|50|35mm', pinned: true }],
      ['set_preset_pinned', { kind: 'camera', key: 'canon|ae-1|', pinned: true }],
      ['record_preset_usage', { record: { camera_key: null, film_key: 'kodak|gold|200|35mm', lens_keys: [] } }],
      ['record_preset_usage', { record: { camera_key: null, film_key: 'kodak|gold|200|35mm', lens_keys: [] } }],
    ]);
    // A preset with nothing but its name, as an older app could leave it.
    fs.writeFileSync(path.join(presetsDir(home), 'film_Bare.txt'), 'Preset Name: Bare\n');
    fs.writeFileSync(path.join(dataDir(home), 'custom_config.json'), JSON.stringify({
      customFilmTypes: [{ value: 'lomo', label: 'LomoChrome Purple' }],
      customFilmFormats: [
        { value: 'half', label: 'Half Frame', icon: 'films/aps.svg' },
        { value: '110', label: 'Pocket', icon: 'films/instant.svg' },
      ],
      customFrameSizeConfig: { userCustom: {}, lastModified: '2026-01-01T00:00:00.000Z' },
      lastModified: '2026-01-01T00:00:00.000Z',
    }));
    app = await openFilmStep(home);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the film list shows pinned and frequent films first, names as text', async () => {
    await until('the film cards', async () => (await cardTitles(app, '#film-preset-grid')).length === 4);
    assert.equal(await textOf(app, '#film-right-content h2'), 'Select Film');
    assert.equal(await textOf(app, '#film-manual-entry-form h3'), 'Film Information');
    await until('the sections', async () => (await sectionLabels(app, '#film-preset-grid')).length === 3);
    assert.deepEqual(await sectionLabels(app, '#film-preset-grid'), ['Pinned', 'Frequently used', 'All films']);
    assert.deepEqual(await cardTitles(app, '#film-preset-grid'), [XSS, 'Kodak Gold 200', 'Bare', 'Ilford HP5 Plus']);
    assert.equal(await app.driver.executeScript('return document.querySelectorAll(\'img[src="x"]\').length'), 0);
    assert.match(await textOf(app, '#film-preset-grid'), /ISO 400 • Medium Format/);
    assert.deepEqual(await chipTexts(app, '#film-sidebar'), ['All*', '35mm', 'Medium Format', 'All Types*', 'Black & White (Standard)']);
    // Custom formats: one more button; a reused built-in value changes only its icon.
    const formats = await app.driver.executeScript(`return [...document.querySelectorAll('.film-step-format-button')]
      .map((b) => [b.textContent, b.querySelector('img').getAttribute('src')]);`);
    assert.deepEqual(formats.map(([t]) => t), ['35mm', 'Medium Format', 'Large Format', 'Instant', 'APS', '110 Film', 'Half Frame']);
    assert.match(formats[5][1], /instant/);
    assert.match(formats[6][1], /aps/);
    await click(app, '#custom-dropdown-button');
    const types = await app.driver.executeScript('return [...document.querySelectorAll("[role=option]")].map((o) => o.textContent);');
    assert.equal(types.length, 9);
    assert.equal(types[8], 'LomoChrome Purple');
    await click(app, '#film-right-content h2');
    await app.screenshot('film-step-presets');
  });

  test('the search narrows the list and says when nothing matches', async () => {
    await click(app, '#film-sidebar .preset-sidebar__search-toggle');
    await typeInto(app, '#film-search-input', 'hp5 400');
    await until('one card', async () => (await cardTitles(app, '#film-preset-grid')).length === 1);
    assert.deepEqual(await cardTitles(app, '#film-preset-grid'), ['Ilford HP5 Plus']);
    await typeInto(app, '#film-search-input', 'nothing like it');
    await waitForText(app, '#film-sidebar .empty-state', 'No films found matching "nothing like it"');
    await typeInto(app, '#film-search-input', '');
    await until('all cards', async () => (await cardTitles(app, '#film-preset-grid')).length === 4);
  });

  test('Save Film writes the file named from the live suggestion; Update rewrites it', async () => {
    await typeInto(app, 'input[placeholder="e.g., 400, 100, 800"]', '400 ASA');
    assert.equal(await valueOf(app, 'input[placeholder="e.g., 400, 100, 800"]'), '400');
    assert.equal(await app.driver.findElement(By.css('#film-continue-button')).getAttribute('class'), 'btn btn-neutral');
    await typeInto(app, 'input[placeholder="e.g., Kodak, Fujifilm, Ilford"]', 'Kodak');
    await typeInto(app, 'input[placeholder="e.g., Portra 400, Tri-X 400, Velvia 50"]', 'Portra');
    await clickButton(app, '35mm', '#film-manual-entry-form');
    assert.equal(await app.driver.findElement(By.css('#film-continue-button')).getAttribute('class'), 'btn btn-success');
    assert.equal(await valueOf(app, '#film-preset-name-input'), 'Kodak Portra 400 35mm');
    await clickButton(app, 'Save Film');
    const file = path.join(presetsDir(home), 'film_Kodak_Portra_400_35mm.txt');
    const first = await waitForFile(file, (t) => t.includes('ISO: 400'));
    assert.ok(first);
    const created = fs.readFileSync(file, 'utf8').match(/^Created: (.*)$/m)[1];
    await until('the new card selected', async () => (await textOf(app, '#film-preset-grid .preset-card.selected .preset-card-title')) === 'Kodak Portra 400 35mm');

    await typeInto(app, 'input[placeholder="e.g., 400, 100, 800"]', '800');
    await clickButton(app, 'Update Film Preset');
    await waitForFile(file, (t) => t.includes('ISO: 800'));
    const text = fs.readFileSync(file, 'utf8');
    assert.equal(text.match(/^Created: (.*)$/m)[1], created);
    assert.deepEqual(fs.readdirSync(presetsDir(home)).filter((f) => f.startsWith('film_Kodak_Portra')), ['film_Kodak_Portra_400_35mm.txt']);
  });

  test('the pin puts its key first in usage.json and never selects the card', async () => {
    const card = await app.driver.findElement(By.css('#film-preset-grid [data-preset-id$="film_Kodak_Portra_400_35mm.txt"]'));
    await hover(app, card);
    const pin = await card.findElement(By.css('.preset-marks__pin'));
    assert.equal(await pin.getAttribute('title'), 'Pin to top');
    await pin.click();
    // The card moves to the pinned section, as a new element.
    const cardSelector = '#film-preset-grid [data-preset-id$="film_Kodak_Portra_400_35mm.txt"]';
    await until('the pin', async () => (await app.driver.executeScript(
      'return document.querySelector(arguments[0] + " .preset-marks__pin").title;', cardSelector)) === 'Unpin');
    const usage = JSON.parse(fs.readFileSync(usageFile(home), 'utf8'));
    assert.deepEqual(usage.pinned.film, ['kodak|portra|800|35mm', 'fuji|velvia|50|35mm']);
    assert.equal(await app.driver.executeScript('return document.querySelector(arguments[0]).className;', cardSelector), 'preset-card');
    assert.deepEqual((await cardTitles(app, '#film-preset-grid')).slice(0, 2), ['Kodak Portra 400 35mm', XSS]);
    // Back to the list's top for the screenshot only (no action under test).
    await app.driver.executeScript('document.querySelector("#film-sidebar .preset-list-scroller").scrollTop = 0;');
    await app.screenshot('film-step-pinned');
  });

  test('names of 300 characters in Latin, CJK and emoji save: bounded file names, the whole name in the file and on the card', async () => {
    const names = [
      'Kodak Alaris Élan Ærø Straße '.repeat(11).slice(0, 300),
      '写真機'.repeat(100),
      [...'📷🎞'.repeat(150)].join(''),
    ];
    const before = new Set(fs.readdirSync(presetsDir(home)));
    for (const [i, name] of names.entries()) {
      await typeInto(app, 'input[placeholder="e.g., Kodak, Fujifilm, Ilford"]', `Kodak Alaris ${i}`);
      await clickButton(app, 'Save as New Film');
      if (i < 2) {
        await typeInto(app, '#film-preset-name-input', name);
      } else {
        // WebKit's WebDriver types no character beyond the BMP (a person
        // types emoji through an input method): the text goes in as an input
        // event after the field was emptied by keys.
        await typeInto(app, '#film-preset-name-input', '');
        await app.driver.executeScript(`
          const el = document.querySelector('#film-preset-name-input');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[0]);
          el.dispatchEvent(new Event('input', { bubbles: true }));`, name);
      }
      assert.equal(await valueOf(app, '#film-preset-name-input'), name);
      await clickButton(app, 'Save Film');
      await until('the new card selected', async () => (await textOf(app, '#film-preset-grid .preset-card.selected .preset-card-title')) === name);
      assert.equal(await textOf(app, '.modal-content'), null);
    }
    const added = fs.readdirSync(presetsDir(home)).filter((f) => !before.has(f));
    assert.equal(added.length, names.length);
    for (const f of added) assert.ok(Buffer.byteLength(f) <= 255, f);
    const stored = added.map((f) => fs.readFileSync(path.join(presetsDir(home), f), 'utf8').match(/^Preset Name: (.*)$/m)[1]);
    assert.deepEqual(stored.sort(), [...names].sort());
    await app.screenshot('film-step-long-names');
  });

  test('a save the disk refuses fails with the back end text, in a dialog over the whole window', async () => {
    await typeInto(app, 'input[placeholder="e.g., Kodak, Fujifilm, Ilford"]', 'Kodak Alaris');
    await clickButton(app, 'Save as New Film');
    await typeInto(app, '#film-preset-name-input', 'Kodak Alaris Refused');
    // The presets folder is a file while the save runs (as root, modes
    // refuse nothing), and the folder comes back once the refusal shows.
    const folder = presetsDir(home);
    fs.renameSync(folder, `${folder}.held`);
    fs.writeFileSync(folder, '');
    try {
      await clickButton(app, 'Save Film');
      await waitForElement(app, '.modal-content');
    } finally {
      fs.rmSync(folder, { force: true });
      fs.renameSync(`${folder}.held`, folder);
    }
    assert.equal(await textOf(app, '.modal-title'), 'Error');
    const message = await textOf(app, '.modal-message');
    assert.match(message, /^Failed to save new preset: \S/);
    await app.screenshot('film-step-save-failed');
    // The dialog covers the whole window, at its smallest size too: the
    // sidebar, the header and the bottom bar lie under its veil.
    const covered = () => app.driver.executeScript(`
      const o = document.querySelector('.modal-overlay');
      const r = o.getBoundingClientRect();
      const under = (x, y) => o.contains(document.elementFromPoint(x, y));
      return { atRoot: o.parentElement === document.body, box: [r.left, r.top, r.right, r.bottom].map(Math.round),
        window: [0, 0, innerWidth, innerHeight],
        points: [[5, 5], [innerWidth - 5, 5], [5, innerHeight - 5], [innerWidth - 5, innerHeight - 5], [160, innerHeight / 2]]
          .filter(([x, y]) => !under(x, y)) };`);
    const full = await covered();
    assert.deepEqual([full.atRoot, full.box, full.points], [true, full.window, []]);
    const size = await app.driver.manage().window().getRect();
    await app.driver.manage().window().setRect({ width: 900, height: 700 });
    try {
      const small = await covered();
      assert.deepEqual([small.box, small.points], [[0, 0, 900, 700], []]);
      await app.screenshot('film-step-save-failed-900x700');
    } finally {
      await app.driver.manage().window().setRect({ width: size.width, height: size.height });
    }
    await clickButton(app, 'OK', '.modal-content');
    await until('the alert to close', async () => (await textOf(app, '.modal-content')) === null);
  });

  test('the camera step filters by the film format and its legacy sizes', async () => {
    await app.driver.findElement(By.xpath('//div[contains(@class,"preset-card-title")][text()="Ilford HP5 Plus"]')).click();
    await click(app, '#film-continue-button');
    await waitForElement(app, '#camera-step-root');
    await until('the camera cards', async () => (await cardTitles(app, '#camera-preset-grid')).length === 2);
    assert.deepEqual(await chipTexts(app, '#camera-sidebar'), ['All', '35mm', 'Medium Format*', 'All*', '6x6', '6x7']);
    assert.deepEqual(await cardTitles(app, '#camera-preset-grid'), ['Hasselblad 500C/M', 'Mamiya RB67']);
    await clickButton(app, '6x7', '#camera-sidebar');
    await until('one camera', async () => (await cardTitles(app, '#camera-preset-grid')).length === 1);
    await clickButton(app, 'All', '#camera-sidebar .filter-group:first-child');
    await until('all cameras', async () => (await cardTitles(app, '#camera-preset-grid')).length === 3);
    assert.deepEqual(await sectionLabels(app, '#camera-preset-grid'), ['Pinned', 'All cameras']);
    assert.equal(await textOf(app, '#camera-manual-entry-form h3'), 'Camera Information');

    await app.driver.findElement(By.xpath('//div[contains(@class,"preset-card-title")][text()="Canon AE-1"]')).click();
    const pressed = () => app.driver.executeScript(
      'return [...document.querySelectorAll(".camera-frame-size-button[aria-pressed=true]")].map((b) => b.textContent);');
    assert.deepEqual(await pressed(), ['Full Frame']);
    await app.screenshot('camera-step-presets');
    await clickButton(app, 'Medium Format', '#camera-manual-entry-form');
    assert.deepEqual(await pressed(), []);
    await clickButton(app, '6×7', '#camera-manual-entry-form');
    await clickButton(app, 'Update Camera Preset');
    const file = path.join(presetsDir(home), 'camera_Canon_AE-1.txt');
    await waitForFile(file, (t) => /medium_format/.test(t) && /6x7/.test(t));
    assert.equal(await app.driver.findElement(By.css('#camera-continue-button')).getAttribute('class'), 'btn btn-success');
    await click(app, '#camera-continue-button');
    await until('the lenses step', async () => (await textOf(app, '#camera-step-root')) === null);
  });
});

describe('film and camera steps with broken state files', () => {
  let app;
  let home;

  before(async () => {
    home = makeHome();
    fs.mkdirSync(presetsDir(home), { recursive: true });
    fs.writeFileSync(path.join(presetsDir(home), 'film_Bare.txt'), 'Preset Name: Bare\n');
    fs.writeFileSync(path.join(presetsDir(home), 'camera_Bare_Body.txt'), 'Preset Name: Bare Body\n');
    fs.writeFileSync(path.join(dataDir(home), 'custom_config.json'), '{"customFilmTypes": [ not json');
    fs.writeFileSync(usageFile(home), '\u0000\u0001 garbage');
    app = await openFilmStep(home);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('fall back to the built-ins and an empty store, and still go on', async () => {
    await until('the card', async () => (await cardTitles(app, '#film-preset-grid')).length === 1);
    assert.deepEqual(await sectionLabels(app, '#film-preset-grid'), []);
    assert.equal(await app.driver.executeScript('return document.querySelectorAll(".film-step-format-button").length'), 6);
    await app.driver.findElement(By.css('#film-preset-grid .preset-card')).click();
    assert.equal(await valueOf(app, 'input[placeholder="e.g., Kodak, Fujifilm, Ilford"]'), '');
    await typeInto(app, 'input[placeholder="e.g., Kodak, Fujifilm, Ilford"]', 'Foma');
    await typeInto(app, 'input[placeholder="e.g., Portra 400, Tri-X 400, Velvia 50"]', 'Pan');
    await typeInto(app, 'input[placeholder="e.g., 400, 100, 800"]', '100');
    await clickButton(app, 'Instant', '#film-manual-entry-form');
    await click(app, '#film-continue-button');
    await waitForElement(app, '#camera-step-root');
    await until('the camera card', async () => (await cardTitles(app, '#camera-preset-grid')).length === 1);
    // No camera of the film's format: the filter stays at "All".
    assert.deepEqual(await chipTexts(app, '#camera-sidebar'), ['All*', '35mm']);
    await app.driver.findElement(By.css('#camera-preset-grid .preset-card')).click();
    await typeInto(app, 'input[placeholder="e.g., Canon, Nikon, Leica"]', 'Zorki');
    await typeInto(app, 'input[placeholder="e.g., AE-1, F3, M6"]', '4');
    await click(app, '#camera-continue-button');
    await until('the lenses step', async () => (await textOf(app, '#camera-step-root')) === null);
  });
});

describe('a film list of 300 presets', () => {
  const COUNT = 300;
  const title = (i) => `Film ${String(i).padStart(3, '0')}`;
  const grid = '#film-preset-grid';
  let app;

  before(async () => {
    const home = makeHome();
    bridgeCalls(home, Array.from({ length: COUNT }, (_, i) => ['save_film_preset', {
      preset: filmRecord({ name: title(i + 1), manufacturer: 'Kodak', film_name: `Stock ${i + 1}`, iso: '400' }),
    }]));
    app = await openFilmStep(home);
    await waitForElement(app, `${grid} .preset-card`);
  });
  after(async () => {
    if (app) await app.stop();
  });

  // The title of the card that holds the focus, whether it is on the card or
  // its pin, and whether that card lies within the list's view; null when the
  // focus is outside the list.
  const focusedCard = () => app.driver.executeScript(`
    const card = document.activeElement?.closest('${grid} .preset-card');
    if (!card) return null;
    const r = card.getBoundingClientRect();
    const v = card.closest('.preset-list-scroller').getBoundingClientRect();
    return { title: card.querySelector('.preset-card-title').textContent, inView: r.top >= v.top - 1 && r.bottom <= v.bottom + 1 };`);

  test('draws the cards near the view only', async () => {
    const drawn = await app.driver.executeScript(`return document.querySelectorAll('${grid} .preset-card').length;`);
    assert.ok(drawn > 0 && drawn < COUNT, `${drawn} cards drawn`);
    assert.deepEqual((await cardTitles(app, grid)).slice(0, 3), [title(1), title(2), title(3)]);
  });

  test('Tab walks every card in order, each in view as it gets the focus, far past the first screen', async () => {
    await click(app, `${grid} .preset-card`);
    const seen = [(await focusedCard()).title];
    while (seen.at(-1) !== title(60)) {
      await press(app, Key.TAB);
      const now = await focusedCard();
      assert.ok(now, `the focus left the list after ${seen.at(-1)}`);
      assert.ok(now.inView, `${now.title} has the focus out of view`);
      if (now.title !== seen.at(-1)) seen.push(now.title);
      assert.ok(seen.length <= 60, 'past the card looked for');
    }
    assert.deepEqual(seen, Array.from({ length: 60 }, (_, i) => title(i + 1)));
    // Back again: the card before, and its pin first.
    await pressShifted(app, Key.TAB);
    await pressShifted(app, Key.TAB);
    assert.equal((await focusedCard()).title, title(59));
  });

  test('the wheel brings the last cards, and the pointer picks one', async () => {
    const list = await app.driver.findElement(By.css('#film-sidebar .preset-list-scroller'));
    await app.driver.actions().scroll(0, 0, 0, 1000000, list).perform();
    await until('the last card drawn', async () => (await cardTitles(app, grid)).includes(title(COUNT)));
    await clickText(app, title(COUNT), `${grid} .preset-card-title`);
    await until('the last card picked', async () => (await textOf(app, `${grid} .preset-card.selected .preset-card-title`)) === title(COUNT));
    assert.equal(await valueOf(app, 'input[placeholder="e.g., Portra 400, Tri-X 400, Velvia 50"]'), `Stock ${COUNT}`);
  });

  test('a search finds a card that lies out of view', async () => {
    await click(app, '#film-sidebar .preset-sidebar__search-toggle');
    await typeInto(app, '#film-search-input', title(150));
    await until('the card found', async () => (await cardTitles(app, grid))[0] === title(150));
    await clickText(app, title(150), `${grid} .preset-card-title`);
    await until('the card picked', async () => (await textOf(app, `${grid} .preset-card.selected .preset-card-title`)) === title(150));
  });
});
