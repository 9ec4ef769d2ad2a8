// The keyboard alone in the real window: a whole batch from the workflow
// choice to the completion panel with Tab, Shift+Tab, Enter, Space, the
// arrows and typed text, read back with the real exiftool; and the
// drop-down's keys and edges at the window's smallest size.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera, film, lens } from '../lib/bridge.js';
import { arrowTo, buttonReading, focused, focusRing, matches, press, pressShifted, tabTo, waitForFocus } from '../lib/keys.js';
import { readTags, waitForCompletion } from '../lib/review.js';

const js = (app, body, ...args) => app.driver.executeScript(body, ...args);

// A ring a person can see: drawn, at least 2 px, not transparent.
function assertRing(ring, what) {
  assert.notEqual(ring.style, 'none', `${what}: ${JSON.stringify(ring)}`);
  assert.ok(ring.width >= 2, `${what}: ${JSON.stringify(ring)}`);
  assert.doesNotMatch(ring.color, /rgba\(.*,\s*0\)$/, `${what}: ${JSON.stringify(ring)}`);
}

describe('a whole batch from the keyboard alone', () => {
  let app;
  let home;
  let photos;

  before(async () => {
    home = makeHome();
    const dir = path.join(home, 'Roll 7');
    photos = makeJpegs(dir, 4);
    bridgeCalls(home, [
      ['save_film_preset', { preset: film({ name: 'Ilford HP5 Plus', manufacturer: 'Ilford', film_name: 'HP5 Plus', iso: '400', film_stock_type: 'Black & White (Standard)' }) }],
      ['save_film_preset', { preset: film({ name: 'Kodak Gold 200', manufacturer: 'Kodak', film_name: 'Gold', iso: '200' }) }],
      ['save_camera_preset', { preset: camera({ name: 'Nikon FM2', manufacturer: 'Nikon', model: 'FM2' }) }],
      ['save_lens_preset', { preset: lens({ lens_name: 'Nikkor 50mm f/1.8', manufacturer: 'Nikon', focal_min: '50', aperture_max: '1.8' }) }],
      ['save_lens_preset', { preset: lens({ lens_name: 'Nikkor 105mm f/2.5', manufacturer: 'Nikon', focal_min: '105', aperture_max: '2.5' }) }],
    ]);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper', output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest] });
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the workflow choice: the screen starts at its heading, Tab reaches "Manual Entry", Enter takes it', async () => {
    await waitForElement(app, '#method-step');
    await waitForFocus(app, '#method-step-header h2');
    assert.equal((await focused(app)).text, 'Select Workflow');
    // The disabled card is passed over.
    await press(app, Key.TAB);
    assert.equal((await focused(app)).id, 'method-button-manual');
    assertRing(await focusRing(app), 'Manual Entry');
    await press(app, Key.ENTER);
    await waitForElement(app, '#film-step-root');
  });

  test('film: a pin takes Enter for itself, a saved card is picked with Enter, the type comes from the drop-down', async () => {
    await waitForFocus(app, '#film-right-content h2');
    await until('the film cards', async () => (await js(app, "return document.querySelectorAll('#film-preset-grid .preset-card').length;")) === 2);
    // Back from the heading into the list: the card's pin first, then the card.
    const pin = await tabTo(app, "return el.matches('.preset-marks__pin') && el.closest('.preset-card').innerText.includes('Ilford HP5 Plus');", { back: true });
    assert.equal(pin.label, 'Pin to top');
    assertRing(await focusRing(app), 'a card\'s pin');
    await press(app, Key.ENTER);
    await until('the pin', async () => (await focused(app)).label === 'Unpin');
    assert.equal(await js(app, "return document.querySelector('#film-preset-grid .preset-card.selected');"), null);
    assert.equal(await js(app, "return document.querySelector('#film-manufacturer-input').value;"), '');

    const card = await tabTo(app, "return el.matches('.preset-card') && el.innerText.includes('Ilford HP5 Plus');", { back: true });
    assert.equal(card.role, 'button');
    assertRing(await focusRing(app), 'a film card');
    await press(app, Key.ENTER);
    await until('the card picked', () => js(app, "return document.querySelector('#film-manufacturer-input').value === 'Ilford';"));
    assert.match(await textOf(app, '#film-preset-grid .preset-card.selected'), /Ilford HP5 Plus/);

    // The drop-down: the arrows open it on the chosen type; Escape leaves it as it was.
    await tabTo(app, matches('#custom-dropdown-button'));
    assert.equal(await textOf(app, '#custom-dropdown-button span'), 'Black & White (Standard)');
    await press(app, Key.ARROW_DOWN);
    await waitForElement(app, '#custom-dropdown-menu');
    const activeOption = () => js(app, "const id = document.activeElement.getAttribute('aria-activedescendant'); return id ? document.getElementById(id).textContent : null;");
    assert.equal(await activeOption(), 'Black & White (Standard)');
    await press(app, Key.ARROW_DOWN, Key.ARROW_DOWN);
    assert.equal(await activeOption(), 'Orthochromatic B&W');
    await press(app, Key.ESCAPE);
    await until('the list closed', async () => !(await js(app, "return !!document.querySelector('#custom-dropdown-menu');")));
    assert.equal((await focused(app)).id, 'custom-dropdown-button');
    assert.equal(await textOf(app, '#custom-dropdown-button span'), 'Black & White (Standard)');
    // Enter opens it with a search; typed text narrows it; the arrows walk it; Enter picks.
    await press(app, Key.ENTER);
    await waitForFocus(app, '#custom-dropdown-root input');
    await press(app, 'b&w');
    assert.equal(await activeOption(), 'Chromogenic B&W (C-41)');
    await press(app, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_UP, Key.ARROW_DOWN);
    assert.equal(await activeOption(), 'Infrared B&W');
    await press(app, Key.ENTER);
    await waitForFocus(app, '#custom-dropdown-button');
    assert.equal(await textOf(app, '#custom-dropdown-button span'), 'Infrared B&W');
    assert.equal(await js(app, "return !!document.querySelector('#custom-dropdown-menu');"), false);

    await tabTo(app, matches('#film-continue-button'));
    assertRing(await focusRing(app), 'Continue to Camera');
    await app.screenshot('keyboard-film');
    await press(app, Key.ENTER);
    await waitForElement(app, '#camera-step-root');
  });

  test('camera: a saved card with Space, then Continue', async () => {
    await waitForFocus(app, '#camera-right-content h2');
    await waitForElement(app, '#camera-preset-grid .preset-card');
    await tabTo(app, "return el.matches('.preset-card') && el.innerText.includes('Nikon FM2');", { back: true });
    await press(app, Key.SPACE);
    await until('the camera picked', () => js(app, "return !!document.querySelector('#camera-preset-grid .preset-card.selected');"));
    await tabTo(app, matches('#camera-continue-button'));
    await until('Continue enabled', () => js(app, 'return !document.activeElement.disabled;'));
    await press(app, Key.ENTER);
    await waitForElement(app, '#lenses-step-root');
  });

  test('lenses: the frame selector from the keyboard, its drawer, pins, lens list and frames', async () => {
    await waitForFocus(app, '.lenses-step-header h2');
    await tabTo(app, "return el.matches('.lenses-mode-card') && el.innerText.includes('Multiple Lenses');");
    await press(app, Key.ENTER);
    await waitForFocus(app, '.filmstrip-header h2');
    assert.equal((await focused(app)).text, 'Frame Selector');

    // "My Lenses" opens the drawer; Enter on a row's pin pins it and adds nothing.
    await tabTo(app, matches('.lens-panel__my-lenses'), { back: true });
    assertRing(await focusRing(app), 'the frame selector\'s "My Lenses"');
    await press(app, Key.ENTER);
    await waitForElement(app, '.lens-drawer__row');
    await tabTo(app, "return el.matches('.preset-marks__pin') && el.closest('.lens-drawer__row').innerText.includes('Nikkor 105mm');");
    await press(app, Key.ENTER);
    await until('the lens pinned', async () => (await focused(app)).label === 'Unpin');
    assert.equal(await js(app, "return document.querySelectorAll('.lens-panel__item').length;"), 0);
    // Enter on a row adds its lens; the keyboard goes on to the next row, then to the search.
    await tabTo(app, "return el.matches('.lens-drawer__row') && el.innerText.includes('Nikkor 105mm');", { back: true });
    await press(app, Key.ENTER);
    await until('the next row focused', async () => /Nikkor 50mm/.test((await focused(app)).text));
    await press(app, Key.ENTER);
    await waitForFocus(app, '.lens-drawer__search');
    assert.deepEqual(await js(app, "return [...document.querySelectorAll('.lens-panel__name')].map((e) => e.textContent);"),
      ['Nikkor 105mm f/2.5', 'Nikkor 50mm f/1.8']);

    // A lens of the list, then its frames: the strips are one Tab stop, and
    // the arrows go from frame to frame.
    const assign = async (lensName, frames) => {
      await tabTo(app, `return el.matches('.lens-panel__item') && el.innerText.includes(${JSON.stringify(lensName)});`, { back: true });
      await press(app, Key.ENTER);
      await until(`${lensName} active`, () => js(app, 'return document.activeElement.classList.contains("is-active");'));
      await tabTo(app, matches('[data-frame-index]'));
      for (const i of frames) {
        await arrowTo(app, 'data-frame-index', i);
        await press(app, Key.ENTER);
        await until(`frame ${i + 1} assigned`, () => js(app,
          'return document.querySelector(arguments[0]).querySelector(".filmstrip-frame__lens-name")?.textContent === "Nikon";', `[data-frame-index="${i}"]`));
      }
    };
    await assign('Nikkor 50mm f/1.8', [0, 1]);
    await assign('Nikkor 105mm f/2.5', [2, 3]);
    await waitForText(app, '.filmstrip-header__line', /• 4\/4 assigned$/);
    assertRing(await focusRing(app), 'a frame');

    // Space on a focused frame is the enlarged view's; Escape closes it.
    await press(app, Key.SPACE);
    await waitForText(app, '.filmstrip-enlarged__info', 'Frame 04 • Nikkor 105mm f/2.5 105mm');
    await press(app, Key.ESCAPE);
    await until('the view closed', async () => !(await js(app, "return !!document.querySelector('.filmstrip-enlarged');")));

    // On "Continue →" Space presses the button.
    await tabTo(app, buttonReading('Continue →'));
    assertRing(await focusRing(app), '"Continue →"');
    await app.screenshot('keyboard-frame-selector');
    await press(app, Key.SPACE);
    await waitForElement(app, '#review-step-root');
    assert.equal(await js(app, "return !!document.querySelector('.filmstrip-enlarged');"), false);
  });

  test('review: per-frame dates typed on the Assign Dates screen, apply, the completion panel', async () => {
    await waitForFocus(app, '#review-step-header h2');
    await tabTo(app, matches('[data-mode="per_frame"]'));
    await press(app, Key.ENTER);
    await tabTo(app, matches('#review-assign-dates'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '#frame-dates-root h2');

    // Frame 1 gets a date of its own, frames 3 and 4 another.
    const dateFrames = async (picks, date) => {
      // The tiles are one Tab stop; the arrows go from tile to tile.
      await tabTo(app, matches('.frame-dates__tile'));
      for (const [i, shift] of picks) {
        await arrowTo(app, 'data-index', i);
        assertRing(await focusRing(app), 'a date tile');
        if (shift) await pressShifted(app, Key.SPACE);
        else await press(app, Key.ENTER);
      }
      // Back into the date field, and the date typed in one go.
      await tabTo(app, matches('#frame-dates-date'), { back: true });
      const [month, day, year] = date.split('/');
      await press(app, `${month}${day}${year}`);
      assert.equal(await js(app, "return document.querySelector('#frame-dates-date').dataset.date;"), `${year}-${month}-${day}`);
      await tabTo(app, matches('#frame-dates-assign'));
      await press(app, Key.ENTER);
      await until('the dates assigned', () => js(app, "return document.querySelectorAll('.frame-dates__tile.selected').length === 0;"));
      // The button is disabled with the selection gone: the focus goes back
      // to the tile the keyboard left the grid by, not to the page's body.
      await waitForFocus(app, `.frame-dates__tile[data-index="${picks[picks.length - 1][0]}"]`);
    };
    await dateFrames([[0, false]], '05/03/2024');
    await dateFrames([[2, false], [3, true]], '06/10/2024');
    await waitForText(app, '.frame-dates__groups-title', 'Dates on this roll · 3/4 set');
    await app.screenshot('keyboard-assign-dates');
    await tabTo(app, matches('#frame-dates-done'), { back: true });
    await press(app, Key.ENTER);
    await waitForFocus(app, '#review-step-header h2');
    await waitForText(app, '#review-per-frame-summary', /^3 of 4 frames dated · 2 dates on this roll\./);

    await tabTo(app, matches('#review-apply-button'));
    await press(app, Key.ENTER);
    await waitForCompletion(app);
    await waitForFocus(app, '.success-title');
    assert.equal(await textOf(app, '.success-count'), '4 photos have been successfully processed');

    const tags = readTags(photos, ['DateTimeOriginal', 'Model', 'LensModel', 'Keywords']);
    assert.deepEqual(tags.map((t) => t.DateTimeOriginal),
      ['2024:05:03 00:00:00', '2024:05:03 00:00:01', '2024:06:10 00:00:02', '2024:06:10 00:00:03']);
    assert.deepEqual(tags.map((t) => t.LensModel),
      ['Nikkor 50mm f/1.8', 'Nikkor 50mm f/1.8', 'Nikkor 105mm f/2.5', 'Nikkor 105mm f/2.5']);
    for (const t of tags) {
      assert.equal(t.Model, 'Nikon FM2');
      assert.equal(t.Keywords, 'Infrared B&W');
    }

    await tabTo(app, matches('#review-return-button'));
    assertRing(await focusRing(app), '"Return to Lightroom"');
    await app.screenshot('keyboard-complete');
    // The window closes while the driver is still delivering the key.
    await press(app, Key.ENTER).catch(() => {});
    assert.equal(await app.exitStatus(), '0');
  });
});

describe('the film type drop-down at the window\'s smallest size', () => {
  let app;

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Batch');
    bridgeCalls(home, [
      ['save_film_preset', { preset: film({ name: 'Kodak Gold 200', manufacturer: 'Kodak', film_name: 'Gold', iso: '200' }) }],
    ]);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode: 'helper' });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await app.driver.manage().window().setRect({ width: 900, height: 700 });
    await until('the window at 900 × 700', async () => {
      const [w, h] = await js(app, 'return [innerWidth, innerHeight];');
      return w === 900 && h === 700;
    });
    await waitForElement(app, '#method-button-manual');
    await app.driver.findElement(By.css('#method-button-manual')).click();
    await waitForElement(app, '#film-step-root .preset-card');
  });
  after(async () => {
    if (app) await app.stop();
  });

  // The list must lie where it can be seen: inside the window and inside the
  // pane that holds it (which ends above the bottom bar).
  const menuPlace = () => js(app, `
    const menu = document.querySelector('#custom-dropdown-menu');
    const pane = document.querySelector('#film-right-content').getBoundingClientRect();
    const m = menu.getBoundingClientRect();
    return { top: m.top, bottom: m.bottom, paneTop: pane.top, paneBottom: pane.bottom, window: innerHeight,
      placement: menu.dataset.placement, scrolls: menu.scrollHeight > menu.clientHeight };`);

  test('a list that would run past the bottom opens upwards, whole, and the arrows reach its last option', async () => {
    // Scrolled so that the select sits low in the pane.
    await js(app, "document.querySelector('#custom-dropdown-root').scrollIntoView({ block: 'end' });");
    await app.driver.findElement(By.css('#custom-dropdown-button')).click();
    await waitForElement(app, '#custom-dropdown-menu');
    const place = await menuPlace();
    assert.ok(place.bottom <= Math.min(place.paneBottom, place.window) + 1, JSON.stringify(place));
    assert.ok(place.top >= place.paneTop - 1, JSON.stringify(place));
    assert.equal(place.placement, 'above', JSON.stringify(place));
    await app.screenshot('keyboard-dropdown-900x700');
    // The last option: reached with the arrows and in view.
    for (let i = 0; i < 8; i += 1) await press(app, Key.ARROW_DOWN);
    const last = await js(app, `const id = document.activeElement.getAttribute('aria-activedescendant');
      const o = document.getElementById(id).getBoundingClientRect();
      const m = document.querySelector('#custom-dropdown-menu').getBoundingClientRect();
      return { text: document.getElementById(id).textContent, inside: o.top >= m.top - 1 && o.bottom <= m.bottom + 1 };`);
    assert.deepEqual(last, { text: 'Instant Film (Integral / Polaroid)', inside: true });
    // Tab leaves it closed, on the next control.
    await press(app, Key.TAB);
    await until('the list closed', async () => !(await js(app, "return !!document.querySelector('#custom-dropdown-menu');")));
    assert.match((await focused(app)).className, /film-step-format-button/);
  });

  test('a press on a card\'s pin closes the open list', async () => {
    await app.driver.findElement(By.css('#custom-dropdown-button')).click();
    await waitForElement(app, '#custom-dropdown-menu');
    const card = await app.driver.findElement(By.css('#film-preset-grid .preset-card'));
    await app.driver.actions().move({ origin: card }).perform();
    await card.findElement(By.css('.preset-marks__pin')).click();
    await until('the list closed', async () => !(await js(app, "return !!document.querySelector('#custom-dropdown-menu');")));
    await until('the pin pressed', () => js(app, "return document.querySelector('#film-preset-grid .preset-marks__pin').getAttribute('aria-pressed') === 'true';"));
  });
});
