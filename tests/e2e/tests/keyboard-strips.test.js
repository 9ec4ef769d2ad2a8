// The frame selector's strips and the Assign Dates tiles from the keyboard,
// in the real window, on a roll long enough that only the rows near the view
// are drawn: each is one Tab stop that keeps the frame last focused; the
// arrows, Home and End move between frames, each brought into view and drawn
// if it was not; Enter and Space do what they did.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { assertRing, focused, focusRing, matches, press, pressShifted, tabTo, waitForFocus } from '../lib/keys.js';
import { saveLensPresets, toLensesStep } from '../lib/lenses.js';
import { click, clickText } from '../lib/pointer.js';

// More than the Assign Dates screen draws whole (240), and some fifty rows of strips.
const FRAMES = 250;

describe('strips and tiles as one Tab stop each', () => {
  let app;
  const js = (body, ...args) => app.driver.executeScript(body, ...args);
  const drawn = (selector) => js('return !!document.querySelector(arguments[0]);', selector);
  const focusedAt = (attr) => js('const v = document.activeElement.getAttribute(arguments[0]); return v === null ? null : Number(v);', attr);
  // The focused element lies inside its scrolling box's visible part.
  const inView = () => js(`
    const el = document.activeElement;
    let box = el.parentElement;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
    const r = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;`);
  // Where the focused element's row stands in its scrolling box's content
  // (a frame with the focus rises a little), and the element's middle across.
  const placeOf = () => js(`
    const el = document.activeElement;
    let box = el.parentElement;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
    const r = el.getBoundingClientRect();
    const row = (el.closest('.filmstrip-row') ?? el).getBoundingClientRect();
    return { top: Math.round(row.top - box.getBoundingClientRect().top + box.scrollTop), middle: r.left + r.width / 2, width: r.width };`);
  const keyTo = async (key, attr) => {
    await press(app, key);
    return focusedAt(attr);
  };

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Long Roll');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, FRAMES), mode: 'helper' });
    app = await startRecorded({ home, args: ['-m', manifest] });
    // Wide enough for rows of several frames, so that Up and Down differ from Left and Right.
    await app.driver.manage().window().setRect({ width: 1600, height: 900 });
    await until('the window at 1600 × 900', async () => (await js('return innerWidth;')) === 1600);
    await saveLensPresets(app, [{ lens_name: 'Nikkor 50mm f/1.8', manufacturer: 'Nikon', focal_min: '50', aperture_max: '1.8' }]);
    await toLensesStep(app);
    await clickText(app, 'Multiple Lenses', '.lenses-mode-card__title');
    await waitForText(app, '.filmstrip-header__line', new RegExp(`• 0/${FRAMES} assigned$`));
    await clickText(app, 'My Lenses', '.lens-panel__buttons button');
    await clickText(app, 'Nikkor 50mm f/1.8', '.lens-drawer__name');
    await click(app, '.lens-drawer__close');
    await click(app, '.lens-panel__item');
    await until('the lens active', () => js("return !!document.querySelector('.lens-panel__item.is-active');"));
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the strips: one Tab stop, the arrows, Home and End, each frame drawn and in view; Enter and Space as before', async () => {
    // From the lens just clicked, Tab reaches the strips at their first frame,
    // and the next Tab leaves them.
    await tabTo(app, matches('[data-frame-index]'));
    assert.equal(await focusedAt('data-frame-index'), 0);
    await press(app, Key.TAB);
    assert.equal((await focused(app)).frame, null, 'Tab went on to another frame');
    await pressShifted(app, Key.TAB);
    assert.equal(await focusedAt('data-frame-index'), 0);
    assertRing(await focusRing(app), 'a frame');

    // End: the last frame, whose row was not drawn.
    assert.equal(await drawn(`[data-frame-index="${FRAMES - 1}"]`), false);
    assert.equal(await keyTo(Key.END, 'data-frame-index'), FRAMES - 1);
    assert.equal(await inView(), true);
    assert.equal(await keyTo(Key.ARROW_LEFT, 'data-frame-index'), FRAMES - 2);
    const last = await placeOf();
    const up = await keyTo(Key.ARROW_UP, 'data-frame-index');
    const above = await placeOf();
    assert.ok(up < FRAMES - 3 && above.top < last.top && Math.abs(above.middle - last.middle) < above.width, `Up went to frame ${up + 1}: ${JSON.stringify([last, above])}`);
    await keyTo(Key.ARROW_DOWN, 'data-frame-index');
    assert.equal((await placeOf()).top, last.top);

    // Home: the first frame, far above the view now.
    assert.equal(await drawn('[data-frame-index="0"]'), false);
    assert.equal(await keyTo(Key.HOME, 'data-frame-index'), 0);
    assert.equal(await inView(), true);
    assert.equal(await keyTo(Key.ARROW_RIGHT, 'data-frame-index'), 1);
    const second = await keyTo(Key.ARROW_DOWN, 'data-frame-index');
    assert.ok(second > 1, `Down went to frame ${second + 1}`);
    assert.equal(await keyTo(Key.ARROW_UP, 'data-frame-index'), 1);
    assert.equal(await keyTo(Key.ARROW_LEFT, 'data-frame-index'), 0);
    assert.equal(await keyTo(Key.ARROW_LEFT, 'data-frame-index'), 0);

    // Enter assigns the active lens, Space opens the frame enlarged.
    await press(app, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ENTER);
    await waitForText(app, '.filmstrip-header__line', new RegExp(`• 1/${FRAMES} assigned$`));
    assert.equal(await js("return document.querySelector('[data-frame-index=\"2\"] .filmstrip-frame__lens-name')?.textContent;"), 'Nikon');
    await press(app, Key.SPACE);
    await waitForText(app, '.filmstrip-enlarged__info', 'Frame 03 • Nikkor 50mm f/1.8 50mm');
    await press(app, Key.ESCAPE);
    await until('the view closed', async () => !(await drawn('.filmstrip-enlarged')));
    assert.equal(await focusedAt('data-frame-index'), 2);

    // The strips turned far away from that frame with the wheel, the focus
    // out of them: Tab back in finds the same frame.
    const strips = await app.driver.findElement(By.css('.filmstrip-grid'));
    await app.driver.actions().scroll(0, 0, 0, 1000000, strips).perform();
    await until('the strips scrolled to the end', () => js(
      "const g = document.querySelector('.filmstrip-grid'); return g.scrollTop + g.clientHeight >= g.scrollHeight - 2;"));
    await press(app, Key.TAB);
    assert.equal((await focused(app)).frame, null);
    await until('the frame\'s row let go', async () => !(await drawn('[data-frame-index="2"]')));
    await pressShifted(app, Key.TAB);
    await waitForFocus(app, '[data-frame-index="2"]');
    assert.equal(await inView(), true);
    await app.screenshot('keyboard-strips');
  });

  test('the Assign Dates tiles: one Tab stop, the arrows, Home and End; Enter and Shift+Space pick as before', async () => {
    await tabTo(app, "return el.tagName === 'BUTTON' && el.innerText.trim() === 'Continue →';");
    await press(app, Key.ENTER);
    await waitForElement(app, '#review-step-root');
    await click(app, '[data-mode="per_frame"]');
    await click(app, '#review-assign-dates');
    await waitForFocus(app, '#frame-dates-root h2');

    await tabTo(app, matches('.frame-dates__tile'));
    assert.equal(await focusedAt('data-index'), 0);
    await press(app, Key.TAB);
    assert.equal(await js("return document.activeElement.matches('.frame-dates__tile');"), false, 'Tab went on to another tile');
    await pressShifted(app, Key.TAB);
    assert.equal(await focusedAt('data-index'), 0);

    assert.equal(await drawn(`.frame-dates__tile[data-index="${FRAMES - 1}"]`), false);
    assert.equal(await keyTo(Key.END, 'data-index'), FRAMES - 1);
    assert.equal(await inView(), true);
    // Up: the tile nearest above (a short last row stands centred).
    const last = await placeOf();
    const up = await keyTo(Key.ARROW_UP, 'data-index');
    const above = await placeOf();
    assert.ok(above.top < last.top && Math.abs(above.middle - last.middle) <= above.width / 2 + 6, JSON.stringify([up, last, above]));
    assert.equal(await keyTo(Key.ARROW_LEFT, 'data-index'), up - 1);

    assert.equal(await drawn('.frame-dates__tile[data-index="0"]'), false);
    assert.equal(await keyTo(Key.HOME, 'data-index'), 0);
    assert.equal(await inView(), true);
    const first = await placeOf();
    const columns = await keyTo(Key.ARROW_DOWN, 'data-index');
    const below = await placeOf();
    assert.ok(columns > 1 && below.top > first.top && below.middle === first.middle, JSON.stringify([columns, first, below]));
    await press(app, Key.ENTER);
    assert.equal(await keyTo(Key.ARROW_RIGHT, 'data-index'), columns + 1);
    assert.equal(await keyTo(Key.ARROW_RIGHT, 'data-index'), columns + 2);
    await pressShifted(app, Key.SPACE);
    await waitForText(app, '#frame-dates-assign', 'Assign to 3 frames');

    // Out of the grid and back: the tile last on.
    await press(app, Key.TAB);
    await pressShifted(app, Key.TAB);
    assert.equal(await focusedAt('data-index'), columns + 2);
    await app.screenshot('keyboard-tiles');
  });
});
