// The keyboard keeps its place in the real window: after each save the focus
// is on what the save made (the new card, the lens added), never on the
// page's body; Enter in a field of a form with one main action does that
// action; while the photos are written, the focus is on the run's own
// control. Real key presses only: the focus moves by Tab and Shift+Tab, and
// what the keys do is read back from the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { startRecorded, until, waitForElement } from '../lib/batch.js';
import { assertRing, buttonReading, focused, focusRing, matches, press, tabTo, waitForFocus } from '../lib/keys.js';
import { heldBatch, waitForCompletion } from '../lib/review.js';

const js = (app, body, ...args) => app.driver.executeScript(body, ...args);

/** Types `text` into the field the focus is on. */
async function type(app, text) {
  await press(app, text);
}

describe('the keyboard keeps its place through saves and the run', () => {
  let app;
  let batch;

  before(async () => {
    const home = makeHome();
    batch = heldBatch(home, 5, 2);
    app = await startRecorded({ home, args: ['-m', batch.manifest], env: batch.env });
    await waitForElement(app, '#method-step');
    await waitForFocus(app, '#method-step-header h2');
    await press(app, Key.TAB, Key.ENTER);
    await waitForFocus(app, '#film-right-content h2');
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('film: Enter on "Save Film" puts the focus on the new card in the list, with its ring', async () => {
    await tabTo(app, matches('#film-manufacturer-input'));
    await type(app, 'Ilford');
    await press(app, Key.TAB);
    await type(app, 'Delta');
    await press(app, Key.TAB);
    await type(app, '3200');
    await tabTo(app, "return el.matches('.film-step-format-button') && el.innerText.trim() === '35mm';");
    await press(app, Key.ENTER);
    await tabTo(app, buttonReading('Save Film'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '#film-preset-grid .preset-card');
    const card = await focused(app);
    assert.match(card.text, /Ilford Delta 3200 35mm/);
    assert.match(card.className, /\bselected\b/);
    assertRing(await focusRing(app), 'the new film card');
    await tabTo(app, matches('#film-continue-button'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '#camera-right-content h2');
  });

  test('camera: Enter on "Save as New Camera" puts the focus on the new card', async () => {
    await tabTo(app, matches('#camera-manufacturer-input'));
    await type(app, 'Leica');
    await press(app, Key.TAB);
    await type(app, 'M6');
    await tabTo(app, buttonReading('Save as New Camera'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '#camera-preset-grid .preset-card');
    assert.match((await focused(app)).text, /Leica M6/);
    assertRing(await focusRing(app), 'the new camera card');
    await tabTo(app, matches('#camera-continue-button'));
    await until('Continue enabled', () => js(app, 'return !document.activeElement.disabled;'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '.lenses-step-header h2');
  });

  test('single lens: Enter in "Lens Name:" saves the lens, Enter on "Save Lens" too; each time the focus goes to its card', async () => {
    await tabTo(app, "return el.matches('.lenses-mode-card') && el.innerText.includes('Single Lens');");
    await press(app, Key.ENTER);
    await tabTo(app, matches('input[name="manufacturer"]'));
    await type(app, 'Voigtlander');
    await press(app, Key.TAB);
    await type(app, 'Nokton');
    await tabTo(app, matches('input[name="focalMin"]'));
    await type(app, '40');
    await tabTo(app, matches('input[name="apertureMax"]'));
    await type(app, '1.4');

    // The naming row: Enter in its field is "Save Lens".
    await tabTo(app, matches('input[name="lensNameText"]'));
    assert.equal(await js(app, 'return document.activeElement.value;'), 'Voigtlander Nokton 40mm ƒ/1.4');
    await press(app, Key.ENTER);
    await waitForFocus(app, '.lenses-sidebar .preset-card');
    assert.match((await focused(app)).text, /Voigtlander Nokton 40mm ƒ\/1\.4/);
    assert.match((await focused(app)).className, /\bselected\b/);
    assertRing(await focusRing(app), 'the new lens card');

    // A change offers "Save as New Lens", which hands the focus to the name
    // field; "Save Lens" then saves a second preset, whose card takes the focus.
    await tabTo(app, matches('input[name="focalMin"]'));
    await press(app, Key.BACK_SPACE, Key.BACK_SPACE, '35');
    await tabTo(app, buttonReading('Save as New Lens'));
    await press(app, Key.ENTER);
    await waitForFocus(app, 'input[name="lensNameText"]');
    assert.equal(await js(app, 'return document.activeElement.value;'), 'Voigtlander Nokton 35mm ƒ/1.4');
    await tabTo(app, buttonReading('Save Lens'));
    await press(app, Key.ENTER);
    await until('the second card focused', async () => /Nokton 35mm/.test((await focused(app)).text ?? ''));
    assert.equal(await js(app, "return document.querySelectorAll('.lenses-sidebar .preset-card').length;"), 2);
    assert.equal(await js(app, "return document.activeElement.matches('.preset-card.selected');"), true);
  });

  test('frame selector: Enter in the lens form\'s last field adds the lens, as Enter on "Add" and in "Lens Name:" do; the focus goes to the lens added', async () => {
    await tabTo(app, "return el.matches('.lenses-mode-button') && el.innerText.trim() === 'Multiple Lenses';", { back: true });
    await press(app, Key.ENTER);
    await waitForFocus(app, '.filmstrip-header h2');
    const addToggle = "return el.closest('.lens-panel__row') !== null && el.innerText.trim() === 'Add';";
    const items = () => js(app, "return [...document.querySelectorAll('.lens-panel__name')].map((e) => e.textContent);");
    const fill = async ([maker, model, focal, aperture]) => {
      await tabTo(app, addToggle, { back: true });
      await press(app, Key.ENTER);
      await waitForElement(app, '.lens-form');
      await tabTo(app, matches('.lens-form input[name="manufacturer"]'));
      await type(app, maker);
      await press(app, Key.TAB);
      await type(app, model);
      await press(app, Key.TAB);
      await type(app, focal);
      // The second focal length and aperture are disabled for a prime.
      await press(app, Key.TAB);
      await type(app, aperture);
    };

    // Enter in the serial field, the form's last.
    await fill(['Canon', 'FD', '28', '2.8']);
    await press(app, Key.TAB);
    assert.equal(await js(app, 'return document.activeElement.name;'), 'lensSerial');
    await type(app, '51620342');
    await press(app, Key.ENTER);
    await until('the lens added', async () => (await items()).includes('Canon FD 28mm f/2.8'));
    await waitForFocus(app, '.lens-panel__item.is-active');
    assert.match((await focused(app)).text, /Canon FD 28mm f\/2\.8/);
    assertRing(await focusRing(app), 'the lens added');

    // Enter on the form's "Add".
    await fill(['Nikon', 'Nikkor', '105', '2.5']);
    await tabTo(app, "return el.closest('.lens-form__actions') !== null && el.innerText.trim() === 'Add';");
    await press(app, Key.ENTER);
    await until('the second lens added', async () => (await items()).includes('Nikon Nikkor 105mm f/2.5'));
    await waitForFocus(app, '.lens-panel__item.is-active');
    assert.match((await focused(app)).text, /Nikkor 105mm/);

    // Enter in the naming row's field saves the preset and adds the lens.
    await fill(['Pentax', 'SMC', '50', '1.4']);
    await tabTo(app, matches('.lens-form input[name="lensNameText"]'));
    await press(app, Key.ENTER);
    await until('the third lens added', async () => (await items()).length === 4);
    await waitForFocus(app, '.lens-panel__item.is-active');
    assert.match((await focused(app)).text, /Pentax SMC 50mm f\/1\.4/);
    const stored = await app.invoke('load_lens_presets');
    assert.ok(stored.some((p) => p.lens_name === 'Pentax SMC 50mm f/1.4'), JSON.stringify(stored.map((p) => p.lens_name)));

    // The form's Cancel hands the focus back to "Add".
    await tabTo(app, addToggle, { back: true });
    await press(app, Key.ENTER);
    await tabTo(app, "return el.closest('.lens-form__actions') !== null && el.innerText.trim() === 'Cancel';");
    await press(app, Key.ENTER);
    await until('the form closed', async () => !(await js(app, "return !!document.querySelector('.lens-form');")));
    assert.equal(await js(app, `const el = document.activeElement; ${addToggle}`), true);

    await tabTo(app, buttonReading('Continue →'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '#review-step-header h2');
  });

  test('apply: while the photos are written the focus is on "Cancel & Return to Lightroom", then on the completion panel', async () => {
    await tabTo(app, matches('#review-apply-button'));
    await press(app, Key.ENTER);
    await batch.standIn.waitUntilHeld();
    await waitForFocus(app, '#header-cancel-button');
    assertRing(await focusRing(app), 'the run\'s Cancel');
    batch.standIn.release();
    await waitForCompletion(app);
    await waitForFocus(app, '.success-title');
  });
});
