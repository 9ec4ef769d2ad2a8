// The lenses step and the frame selector in the real window, on a batch of a
// JPEG, a TIFF, a junk raw file and a junk JPEG in a folder whose name needs
// percent-encoding.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { scriptedDialogs } from '../lib/dialogs.js';
import { clickText, makePhotos, saveLensPresets, toLensesStep } from '../lib/lenses.js';
import { assertStrips } from '../lib/strips.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('lenses step and frame selector', () => {
  let app;
  let home;
  let photos;
  let dialogs;

  const js = (body, ...args) => app.driver.executeScript(body, ...args);
  const frameSelector = (i) => `[data-frame-index="${i}"]`;
  const storedCopy = () => js("return localStorage.getItem('filmstrip-lens-assignments');");
  const shownLenses = () => js(`return Object.fromEntries([...document.querySelectorAll('[data-frame-index]')].map((f) =>
    [f.dataset.frameIndex, f.querySelector('.filmstrip-frame__lens-name')?.textContent ?? null]));`);
  const storedNames = async () => Object.fromEntries(Object.entries(JSON.parse(await storedCopy() ?? '{}'))
    .map(([k, v]) => [k, v.manufacturer && v.model ? v.model : v.manufacturer || v.model || v.name]));
  const lensItem = (name) => `//div[contains(@class,'lens-panel__item')][.//div[@class='lens-panel__name' and text()=${JSON.stringify(name)}]]`;
  const clickFrame = (i) => app.driver.findElement(By.css(frameSelector(i))).click();
  // The window counts two clicks as a double-click only when the second comes
  // soon after the first: a busy machine may deliver them further apart, as
  // two clicks (which change nothing here). The gesture is then made again.
  const doubleClickUntil = async (what, locate, done) => {
    for (let attempt = 1; ; attempt += 1) {
      await app.driver.actions().doubleClick(await locate()).perform();
      try {
        return await until(what, done, attempt < 5 ? 10000 : 60000);
      } catch (e) {
        if (attempt >= 5) throw e;
      }
    }
  };

  before(async () => {
    home = makeHome();
    const dir = path.join(home, 'Roll #1 at 100% done?');
    photos = makePhotos(dir, [
      ['a.jpg', 'jpeg', 300, 200], ['b.tif', 'tiff', 200, 300], ['c.dng', 'junk'], ['d.jpg', 'junk'], ['e.jpg', 'jpeg', 400, 200],
    ]);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper' });
    dialogs = scriptedDialogs(home);
    app = await startRecorded({ home, args: ['-m', manifest], env: dialogs.env });
    await saveLensPresets(app, [
      { lens_name: 'Mamiya 90mm f/3.8', manufacturer: 'Mamiya', model: 'Sekor C', focal_min: '90', aperture_max: '3.8' },
      { lens_name: 'Sekor 50mm f/4.5', manufacturer: 'Mamiya', focal_min: '50', aperture_max: '4.5' },
    ]);
    await toLensesStep(app);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('mode "none" and the single-lens form', async () => {
    assert.equal(await textOf(app, '.lenses-step-header h2'), 'Assign Lenses');
    assert.equal(await textOf(app, '.lenses-none__body h3'), 'Lens Assignment Mode');
    const cards = await js("return [...document.querySelectorAll('.lenses-mode-card__text')].map((e) => e.textContent);");
    assert.equal(cards[1], 'Use one lens for all 5 frames');
    assert.ok(await js("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Continue Without Lens Data →' && !b.disabled);"));
    await app.screenshot('lenses-none');

    await clickText(app, 'Single Lens', '.lenses-mode-card__title');
    await waitForElement(app, 'input[name="manufacturer"]');
    const apply = () => app.driver.findElement(By.xpath("//button[text()='Apply to All 5 Frames →']"));
    assert.equal(await (await apply()).isEnabled(), false);
    // Real key presses: letters and a second point never reach the number fields.
    await app.driver.findElement(By.css('input[name="manufacturer"]')).sendKeys('Zeiss');
    await app.driver.findElement(By.css('input[name="focalMin"]')).sendKeys('5x0');
    await app.driver.findElement(By.css('input[name="apertureMax"]')).sendKeys('1.8.a');
    assert.equal(await js("return document.querySelector('input[name=\"focalMin\"]').value;"), '50');
    assert.equal(await js("return document.querySelector('input[name=\"apertureMax\"]').value;"), '1.8');
    assert.equal(await (await apply()).isEnabled(), true);
    // The stored presets are offered in the sidebar, read when it shows.
    await until('the stored presets', async () => JSON.stringify(await js(
      "return [...document.querySelectorAll('.lenses-sidebar .preset-card-title')].map((e) => e.textContent);"))
      === JSON.stringify(['Mamiya 90mm f/3.8', 'Sekor 50mm f/4.5']));
    // Chips: a second "Prime" clears the choice; "Clear Filters" only while one exists; fades only where chips overflow.
    const chip = (text) => app.driver.findElement(By.xpath(`//aside//button[contains(@class,'filter-chip')][normalize-space()=${JSON.stringify(text)}]`));
    const titles = () => js("return [...document.querySelectorAll('.lenses-sidebar .preset-card-title')].map((e) => e.textContent);");
    const clears = () => js("return document.querySelectorAll('.lenses-sidebar .filter-clear-button').length;");
    await (await chip('Standard (35-85mm)')).click();
    assert.deepEqual(await titles(), ['Sekor 50mm f/4.5']);
    assert.equal(await clears(), 1);
    await (await chip('Telephoto (> 85mm)')).click();
    assert.deepEqual(await titles(), ['Mamiya 90mm f/3.8', 'Sekor 50mm f/4.5']);
    await app.driver.findElement(By.xpath("//aside//button[text()='Clear Filters']")).click();
    assert.equal(await clears(), 0);
    await (await chip('Prime')).click();
    assert.equal(await clears(), 1);
    await (await chip('Prime')).click();
    assert.equal(await clears(), 0);
    assert.deepEqual(await titles(), ['Mamiya 90mm f/3.8', 'Sekor 50mm f/4.5']);
    const fades = await until('the fades', () => js(`return [...document.querySelectorAll('.lenses-sidebar .filter-group')].map((g) => {
      const s = g.querySelector('.filter-group__scroller');
      return { overflow: s.scrollWidth > s.clientWidth + 1,
        left: g.querySelector('.filter-group__fade--left').classList.contains('is-visible'),
        right: g.querySelector('.filter-group__fade--right').classList.contains('is-visible') };
    });`));
    for (const f of fades) assert.deepEqual([f.left, f.right], [false, f.overflow], JSON.stringify(fades));
    assert.ok(fades.some((f) => f.overflow) && fades.some((f) => !f.overflow), JSON.stringify(fades));
    await app.screenshot('lenses-single');
  });

  test('the sidebar\'s chip fades follow its width: none on a row that fits once widened, back when narrowed', async () => {
    const rows = () => js(`return [...document.querySelectorAll('.lenses-sidebar .filter-group')].map((g) => {
      const s = g.querySelector('.filter-group__scroller');
      return { label: g.querySelector('.filter-group__label').textContent, overflow: s.scrollLeft + s.clientWidth < s.scrollWidth - 1,
        left: g.querySelector('.filter-group__fade--left').classList.contains('is-visible'),
        right: g.querySelector('.filter-group__fade--right').classList.contains('is-visible') };
    });`);
    const focal = async () => (await rows()).find((r) => r.label === 'Focal Length');
    assert.deepEqual(await focal(), { label: 'Focal Length', overflow: true, left: false, right: true });
    await clickText(app, '▶', '.lenses-side-tab');
    await until('the widened row to fit', async () => !(await focal()).overflow);
    // A fade is shown exactly while there is more to scroll (the sidebar
    // widens over a quarter second; the bound is one on a hang).
    const settled = () => until('the fades to follow the rows', async () => {
      const all = await rows();
      return all.every((r) => !r.left && r.right === r.overflow) ? all : null;
    });
    assert.deepEqual((await settled()).find((r) => r.label === 'Focal Length'), { label: 'Focal Length', overflow: false, left: false, right: false });
    await clickText(app, '◀', '.lenses-side-tab');
    await until('the narrowed row to overflow again', async () => (await focal()).overflow);
    assert.deepEqual((await settled()).find((r) => r.label === 'Focal Length'), { label: 'Focal Length', overflow: true, left: false, right: true });
  });

  test('"Multiple Lenses" opens the frame selector with that lens on every frame', async () => {
    await clickText(app, 'Multiple Lenses', '.lenses-mode-button');
    await waitForText(app, '.filmstrip-header__line', 'Kodak Portra • 400 ISO • Medium Format • 5/5 assigned');
    assert.deepEqual(await js("return [...document.querySelectorAll('.filmstrip-frame__number')].map((e) => e.textContent);"),
      ['01', '02', '03', '04', '05']);
    assert.deepEqual(await shownLenses(), { 0: 'Zeiss', 1: 'Zeiss', 2: 'Zeiss', 3: 'Zeiss', 4: 'Zeiss' });
  });

  test('previews: one load at 800 px, placeholders, own files, progress', async () => {
    await waitForText(app, '.preview-progress', /Previews ready\s*5 \/ 5/);
    // 1.4 s after it is done the indicator fades out.
    await until('the progress to hide', () => js("return document.querySelector('.preview-progress').classList.contains('preview-progress--hidden');"), 60000);
    const frames = await until('thumbnails', async () => {
      const f = await js(`return [...document.querySelectorAll('[data-frame-index]')].map((f) => {
        const img = f.querySelector('img.filmstrip-frame__thumb');
        return { src: img ? img.getAttribute('src') : null, painted: img ? img.complete && img.naturalWidth > 0 : false,
          missing: f.querySelector('.preview-missing')?.innerText ?? null };
      });`);
      return [0, 1, 4].every((i) => f[i].painted) ? f : null;
    });
    for (const i of [0, 1, 4]) assert.match(frames[i].src, /^asset:\/\/localhost\/.*_800\.jpg$/, JSON.stringify(frames[i]));
    assert.equal(frames[2].src, null, 'a raw file is never an image source');
    assert.match(frames[2].missing, /No preview/i);
    // A junk ".jpg" has no preview, and its own file is no image either: the
    // placeholder, not a broken image.
    assert.equal(frames[3].src, null, 'a file the page cannot show is no image source');
    assert.match(frames[3].missing, /No preview/i);
    const log = fs.readdirSync(path.join(home, 'Kelvra', 'Logs')).map((f) => fs.readFileSync(path.join(home, 'Kelvra', 'Logs', f), 'utf8')).join('');
    assert.equal(log.split('FilmstripPage: Starting preview load for 5 paths.').length - 1, 1);
    assert.match(log, /FilmstripPage: Preview load finished\. Success=3, Failed=2\./);
    assert.ok(log.includes(`FilmstripPage: Preview issue for ${photos[3]}: `), 'the failure is logged with the back end\'s text');
    const cached = fs.readdirSync(path.join(home, '.cache', 'com.kelvra.helper', 'previews'));
    assert.equal(cached.filter((f) => f.endsWith('_800.jpg')).length, 3, cached.join(' '));
    await app.screenshot('lenses-filmstrip');
    // "Invert Previews" turns the thumbnails into positives of a negative, and back.
    const inverted = () => js("return [...document.querySelectorAll('img.filmstrip-frame__thumb')].map((i) => getComputedStyle(i).filter);");
    await app.driver.findElement(By.css('.filmstrip-invert')).click();
    assert.deepEqual([...new Set(await inverted())], ['invert(1)']);
    await app.driver.findElement(By.css('.filmstrip-invert')).click();
    assert.deepEqual([...new Set(await inverted())], ['none']);
  });

  test('the strips as drawn: frames in their rows\' bands, widths by their ratios', async () => {
    await assertStrips(app, 'the frame selector');
  });

  test('Space opens the hovered frame at 1600 px, Escape closes it, Space in a text field types', async () => {
    const actions = app.driver.actions({ async: true });
    await actions.move({ origin: await app.driver.findElement(By.css(frameSelector(0))) }).perform();
    await app.driver.actions().sendKeys(Key.SPACE).perform();
    await waitForElement(app, '.filmstrip-enlarged');
    await until('the large preview', () => js(`const i = document.querySelector('.filmstrip-enlarged img');
      return i && /_1600\\.jpg$/.test(i.getAttribute('src')) && i.complete && i.naturalWidth > 0;`));
    assert.match(await textOf(app, '.filmstrip-enlarged__info'), /^Frame 01 • Zeiss 50mm f\/1\.8 50mm$/);
    // A full-window layer: the window's header and corners lie under it too.
    assert.deepEqual(await js(`
      const v = document.querySelector('.filmstrip-enlarged');
      const r = v.getBoundingClientRect();
      return [[r.left, r.top, r.right, r.bottom].map(Math.round),
        [[5, 5], [innerWidth - 5, 5], [innerWidth / 2, 20], [5, innerHeight - 5]].every(([x, y]) => v.contains(document.elementFromPoint(x, y)))];`),
    [[0, 0, await js('return innerWidth;'), await js('return innerHeight;')], true]);
    await app.screenshot('lenses-enlarged');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await until('the view to close', async () => !(await js("return !!document.querySelector('.filmstrip-enlarged');")));

    await clickText(app, 'Add');
    const model = await app.driver.findElement(By.css('.lens-form input[name="model"]'));
    await model.click();
    await model.sendKeys('AF', Key.SPACE, '28');
    assert.equal(await model.getAttribute('value'), 'AF 28');
    assert.equal(await js("return !!document.querySelector('.filmstrip-enlarged');"), false);
    await clickText(app, 'Cancel', '.lens-form__actions button');
  });

  test('"Clear All" asks through the native dialog; the stored copy follows every change', async () => {
    dialogs.answer(false, true);
    await clickText(app, 'Clear All');
    await dialogs.waitForCalls(1);
    await sleep(200);
    assert.equal((await storedCopy()) !== '{}', true);
    await clickText(app, 'Clear All');
    const calls = await dialogs.waitForCalls(2);
    assert.deepEqual(calls.map((c) => c.dialog), ['ask', 'ask']);
    assert.deepEqual(calls[1].options, { message: 'Remove lens assignments from all 5 frames?', title: 'Clear All Assignments', kind: 'warning' });
    await waitForText(app, '.filmstrip-header__line', 'Kodak Portra • 400 ISO • Medium Format • 0/5 assigned');
    assert.equal(await storedCopy(), '{}');

    await app.driver.findElement(By.xpath(lensItem('Zeiss 50mm f/1.8'))).click();
    await clickFrame(0);
    await clickFrame(2);
    await clickFrame(2);
    await clickFrame(4);
    assert.deepEqual(await shownLenses(), { 0: 'Zeiss', 1: null, 2: null, 3: null, 4: 'Zeiss' });
    assert.deepEqual(await storedNames(), { 0: 'Zeiss', 4: 'Zeiss' });
    // A double-click clears the frame.
    await doubleClickUntil('frame 5 to clear', () => app.driver.findElement(By.css(frameSelector(4))),
      async () => (await shownLenses())[4] === null);
    assert.deepEqual(await storedNames(), { 0: 'Zeiss' });

    dialogs.answer(false);
    await clickText(app, 'Clear All');
    const third = await dialogs.waitForCalls(3);
    assert.equal(third[2].options.message, 'Remove lens assignments from all 1 frame?');
  });

  test('"My Lenses" hides what is in the list; a picked icon shows on every frame; a removed lens stays removed', async () => {
    await clickText(app, 'My Lenses', '.lens-panel__buttons button');
    await waitForElement(app, '.lens-drawer');
    const rows = () => js("return [...document.querySelectorAll('.lens-drawer__name')].map((e) => e.textContent);");
    assert.deepEqual(await rows(), ['Mamiya 90mm f/3.8', 'Sekor 50mm f/4.5']);
    await clickText(app, 'Mamiya 90mm f/3.8', '.lens-drawer__name');
    assert.deepEqual(await rows(), ['Sekor 50mm f/4.5']);
    await clickText(app, 'Sekor 50mm f/4.5', '.lens-drawer__name');
    await waitForText(app, '.lens-drawer__empty', /✓ All lenses in use/);
    await app.screenshot('lenses-drawer');
    await app.driver.findElement(By.css('.lens-drawer__close')).click();

    // The Mamiya on frames 2 and 4, then another icon for it.
    await app.driver.findElement(By.xpath(lensItem('Mamiya 90mm f/3.8'))).click();
    await clickFrame(1);
    await clickFrame(3);
    await app.driver.findElement(By.xpath(`${lensItem('Mamiya 90mm f/3.8')}//button[contains(@class,'lens-panel__icon')]`)).click();
    await waitForText(app, '.modal-title', 'Select Lens Icon');
    await app.driver.findElement(By.css('[data-icon="lenses/tlr.svg"]')).click();
    const icons = await js(`return [1, 3].map((i) => document.querySelector('[data-frame-index="' + i + '"] .filmstrip-frame__lens-icon').getAttribute('src'));`);
    assert.match(icons[0], /tlr/);
    assert.equal(icons[0], icons[1]);
    await app.screenshot('lenses-icons');

    // Removing the Mamiya clears its frames, also after the stored copy is read again.
    await doubleClickUntil('its frames to clear', () => app.driver.findElement(By.xpath(lensItem('Mamiya 90mm f/3.8'))),
      async () => (await shownLenses())[1] === null);
    await sleep(700);
    assert.deepEqual(await shownLenses(), { 0: 'Zeiss', 1: null, 2: null, 3: null, 4: null });
    assert.deepEqual(await storedNames(), { 0: 'Zeiss' });
  });

  test('the two frame filters are never both off', async () => {
    const toggle = (title) => app.driver.findElement(By.css(`[title="${title}"]`)).click();
    await toggle('Show frames with lenses assigned');
    assert.equal((await js("return document.querySelectorAll('[data-frame-index]').length;")), 4);
    await toggle('Show frames without lenses assigned');
    assert.equal((await js("return document.querySelectorAll('[data-frame-index]').length;")), 5);
    await toggle('Show frames without lenses assigned');
    assert.equal((await js("return document.querySelectorAll('[data-frame-index]').length;")), 1);
    await app.driver.findElement(By.xpath(lensItem('Zeiss 50mm f/1.8'))).click();
    await clickFrame(0);
    await waitForText(app, '.filmstrip-empty__text', 'No frames have lenses assigned yet');
    assert.equal(await textOf(app, '.filmstrip-empty__title'), 'No images matching your filter');
    await clickText(app, 'Clear Filter');
    assert.equal((await js("return document.querySelectorAll('[data-frame-index]').length;")), 5);
  });
});
