// A whole roll without a pointer, in the real window: 36 frames, a new film,
// camera and lens preset saved on the way, three lenses over the frames,
// dates per frame, and apply to "All Done!". After every key the focus is on
// a control of the page, never on its body. What the photos got is read back
// with the real exiftool.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, lens } from '../lib/bridge.js';
import { focused, matches, press, pressShifted, tabTo, waitForFocus } from '../lib/keys.js';
import { readTags, waitForCompletion } from '../lib/review.js';

const FRAMES = 36;
const LENSES = ['Canon FD 28mm f/2.8', 'Nikon Nikkor 105mm f/2.5', 'Zeiss Planar 50mm f/1.4'];
const DATES = [['05032024', '2024:05:03'], ['06102024', '2024:06:10'], ['07212024', '2024:07:21']];
// Frames 1-12 get the first lens and date, 13-24 the second, 25-36 the third.
const third = (i) => Math.floor(i / 12);

describe('a roll of 36 frames from the keyboard alone, the focus never on the page\'s body', () => {
  let app;
  let photos;
  const js = (body, ...args) => app.driver.executeScript(body, ...args);

  // The page's own moves of the focus (a drawer row that joined the batch
  // hands it on at the next frame) are over two frames after a key.
  const settled = () => js('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));');
  async function assertPlace(after) {
    await settled();
    const f = await focused(app);
    assert.notEqual(f.tag, 'body', `the focus fell to the page's body after ${after}`);
  }
  const keyName = (k) => Object.keys(Key).find((name) => Key[name] === k) ?? JSON.stringify(k);
  /** Presses the keys one by one, the place checked after each. */
  async function keys(...list) {
    for (const k of list) {
      const before = await focused(app);
      await press(app, k);
      await assertPlace(`${keyName(k)} (the focus was on ${JSON.stringify(before)})`);
    }
  }
  async function shiftTab() {
    await pressShifted(app, Key.TAB);
    await assertPlace('Shift+Tab');
  }
  /** Tab (or Shift+Tab) until `test` holds, the place checked after each press. */
  const tab = (test, opts) => tabTo(app, `if (el === document.body) throw new Error('the focus fell to the page\\'s body'); ${test}`, opts);
  const at = (attr) => js('const v = document.activeElement.getAttribute(arguments[0]); return v === null ? null : Number(v);', attr);
  /** Right and Left within the strips or the tiles until the focus is on `index`. */
  async function walkTo(attr, index) {
    for (let now = await at(attr); now !== index; now = await at(attr)) {
      assert.notEqual(now, null, `the focus left the ${attr} group`);
      await keys(now < index ? Key.ARROW_RIGHT : Key.ARROW_LEFT);
    }
  }

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Roll 36');
    photos = makeJpegs(dir, FRAMES);
    bridgeCalls(home, [
      ['save_lens_preset', { preset: lens({ name: 'Zeiss Planar 50mm f/1.4', lens_name: 'Zeiss Planar 50mm f/1.4', manufacturer: 'Zeiss', model: 'Planar', focal_min: '50', aperture_max: '1.4' }) }],
    ]);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper', output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest] });
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the workflow, a new film and a new camera, each saved as a preset', async () => {
    await waitForElement(app, '#method-step');
    await waitForFocus(app, '#method-step-header h2');
    await keys(Key.TAB, Key.ENTER);
    await waitForFocus(app, '#film-right-content h2');

    await tab(matches('#film-manufacturer-input'));
    await keys('Kodak', Key.TAB, 'Tri-X', Key.TAB, '400');
    await tab("return el.matches('.film-step-format-button') && el.innerText.trim() === '35mm';");
    await keys(Key.ENTER);
    await tab("return el.tagName === 'BUTTON' && el.innerText.trim() === 'Save Film';");
    await keys(Key.ENTER);
    await waitForFocus(app, '#film-preset-grid .preset-card');
    await tab(matches('#film-continue-button'));
    await keys(Key.ENTER);

    await waitForFocus(app, '#camera-right-content h2');
    await tab(matches('#camera-manufacturer-input'));
    await keys('Leica', Key.TAB, 'M6');
    await tab("return el.tagName === 'BUTTON' && el.innerText.trim() === 'Save as New Camera';");
    await keys(Key.ENTER);
    await waitForFocus(app, '#camera-preset-grid .preset-card');
    await tab(matches('#camera-continue-button'));
    await until('Continue enabled', () => js('return !document.activeElement.disabled;'));
    await keys(Key.ENTER);
    await waitForFocus(app, '.lenses-step-header h2');
  });

  test('three lenses (one saved as a new preset, one typed, one stored) over the 36 frames', async () => {
    await tab("return el.matches('.lenses-mode-card') && el.innerText.includes('Multiple Lenses');");
    await keys(Key.ENTER);
    await waitForFocus(app, '.filmstrip-header h2');
    const addToggle = "return el.closest('.lens-panel__row') !== null && el.innerText.trim() === 'Add';";

    // A new lens preset: the form, then Enter in "Lens Name:".
    await tab(addToggle, { back: true });
    await keys(Key.ENTER);
    await tab(matches('.lens-form input[name="manufacturer"]'));
    await keys('Canon', Key.TAB, 'FD', Key.TAB, '28', Key.TAB, '2.8');
    await tab(matches('.lens-form input[name="lensNameText"]'));
    await keys(Key.ENTER);
    await waitForText(app, '.lens-panel__item.is-active .lens-panel__name', LENSES[0]);
    // A lens typed in: Enter in its last field.
    await tab(addToggle, { back: true });
    await keys(Key.ENTER);
    await tab(matches('.lens-form input[name="manufacturer"]'));
    await keys('Nikon', Key.TAB, 'Nikkor', Key.TAB, '105', Key.TAB, '2.5', Key.ENTER);
    await waitForText(app, '.lens-panel__item.is-active .lens-panel__name', LENSES[1]);
    // A stored lens from the drawer, which then closes.
    await tab("return el.matches('.lens-panel__my-lenses');");
    await keys(Key.ENTER);
    await tab("return el.matches('.lens-drawer__row') && el.innerText.includes('Zeiss Planar');");
    await keys(Key.ENTER);
    await until('the stored lens in the list', async () => (await js("return document.querySelectorAll('.lens-panel__item').length;")) === 3);
    await tab(matches('.lens-drawer__close'), { back: true });
    await keys(Key.ENTER);
    await waitForFocus(app, '.lens-panel__my-lenses');
    assert.deepEqual(await js("return [...document.querySelectorAll('.lens-panel__name')].map((e) => e.textContent);"), LENSES);

    for (let l = 0; l < 3; l += 1) {
      await tab(`return el.matches('.lens-panel__item') && el.innerText.includes(${JSON.stringify(LENSES[l])});`, { back: true });
      await keys(Key.ENTER);
      await until(`${LENSES[l]} active`, () => js('return document.activeElement.classList.contains("is-active");'));
      // Into the strips (one Tab stop), to the lens's first frame, then frame by frame.
      await tab(matches('[data-frame-index]'));
      await walkTo('data-frame-index', l * 12);
      for (let i = l * 12; i < (l + 1) * 12; i += 1) {
        if (i > l * 12) await keys(Key.ARROW_RIGHT);
        await keys(Key.ENTER);
      }
      await waitForText(app, '.filmstrip-header__line', new RegExp(`• ${(l + 1) * 12}/${FRAMES} assigned$`));
    }
    await app.screenshot('keyboard-roll-frames');
    await tab("return el.tagName === 'BUTTON' && el.innerText.trim() === 'Continue →';");
    await keys(Key.ENTER);
    await waitForFocus(app, '#review-step-header h2');
  });

  test('a date for each third of the roll, typed in one go, then apply to "All Done!"', async () => {
    await tab(matches('[data-mode="per_frame"]'));
    await keys(Key.ENTER);
    await tab(matches('#review-assign-dates'));
    await keys(Key.ENTER);
    await waitForFocus(app, '#frame-dates-root h2');
    for (let d = 0; d < 3; d += 1) {
      await tab(matches('.frame-dates__tile'));
      await walkTo('data-index', d * 12);
      await keys(Key.ENTER);
      await tab(matches('#frame-dates-date'), { back: true });
      await keys(DATES[d][0]);
      await tab(matches('#frame-dates-assign'));
      await keys(Key.ENTER);
      await waitForText(app, '.frame-dates__groups-title', `Dates on this roll · ${d + 1}/${FRAMES} set`);
      await waitForFocus(app, `.frame-dates__tile[data-index="${d * 12}"]`);
    }
    await shiftTab();
    await tab(matches('#frame-dates-done'), { back: true });
    await keys(Key.ENTER);
    await waitForText(app, '#review-per-frame-summary', /^3 of 36 frames dated · 3 dates on this roll\./);

    await tab(matches('#review-apply-button'));
    await keys(Key.ENTER);
    await waitForCompletion(app);
    await waitForFocus(app, '.success-title');
    await assertPlace('the run');
    assert.equal(await textOf(app, '.success-count'), '36 photos have been successfully processed');
    await app.screenshot('keyboard-roll-done');

    const tags = readTags(photos, ['DateTimeOriginal', 'LensModel', 'Model', 'ISO']);
    tags.forEach((t, i) => {
      assert.equal(t.DateTimeOriginal, `${DATES[third(i)][1]} 00:00:${String(i).padStart(2, '0')}`, `frame ${i + 1}`);
      assert.equal(t.LensModel, LENSES[third(i)], `frame ${i + 1}`);
      assert.equal(t.Model, 'Leica M6');
      assert.equal(t.ISO, 400);
    });
    // The three presets made on the way are stored.
    const films = await app.invoke('load_film_presets');
    const cameras = await app.invoke('load_camera_presets');
    const lenses = await app.invoke('load_lens_presets');
    assert.deepEqual(films.map((p) => p.name), ['Kodak Tri-X 400 35mm']);
    assert.deepEqual(cameras.map((p) => p.name), ['Leica M6']);
    assert.ok(lenses.some((p) => p.lens_name === LENSES[0]), JSON.stringify(lenses.map((p) => p.lens_name)));
  });
});
