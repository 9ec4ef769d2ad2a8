// Every way a lens reaches the photos, in the real window: picked from the
// stored lenses, a picked lens typed over, a lens saved under a name the user
// corrected, a lens edited in the frame selector, and the lens work taken
// back from the review and changed. On each path the name the screen shows
// is the one the review shows, results.json holds and the real exiftool reads
// back from every photo as LensModel; and "← Back" in the frame selector asks
// before it drops the lens work.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { buttonReading, focused, press, tabTo } from '../lib/keys.js';
import { clickText, saveLensPresets, toLensesStep, typeInto } from '../lib/lenses.js';
import { click, clickElement, findElement } from '../lib/pointer.js';
import { readJson, readTags, waitForCompletion } from '../lib/review.js';

const presetsDir = (home) => path.join(home, 'Library', 'Application Support', 'Kelvra', 'presets');

const TAMRON = { lens_name: 'Tamron 28-70', manufacturer: 'Tamron', focal_min: '28', focal_max: '70', aperture_max: '2.8' };
const PLANAR = { lens_name: 'Zeiss Planar', manufacturer: 'Zeiss', model: 'Planar', focal_min: '50', aperture_max: '1.4' };

/** A batch of four scans at the lenses step, with the two lenses stored. */
async function startAtLenses() {
  const home = makeHome();
  const dir = path.join(home, 'roll');
  const photos = makeJpegs(dir, 4);
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, output_dir: path.join(dir, 'out') });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  await saveLensPresets(app, [TAMRON, PLANAR]);
  await toLensesStep(app);
  return { app, home, photos, results: path.join(dir, 'out', 'results.json') };
}

function helpers(ctx) {
  const js = (body, ...args) => ctx.app.driver.executeScript(body, ...args);
  const texts = (selector) => js('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
  const lensItem = (name) => `//div[contains(@class,'lens-panel__item')][.//div[@class='lens-panel__name' and text()=${JSON.stringify(name)}]]`;
  const clickXpath = async (xpath) => clickElement(ctx.app, await ctx.app.driver.findElement(By.xpath(xpath)));
  /** Waits for the header to count `assigned` of the 4 frames; a time-out says what it counts. */
  const header = async (assigned) => {
    const line = () => js("return document.querySelector('.filmstrip-header__line')?.textContent ?? null;");
    try {
      await until(`${assigned}/4 assigned`, async () => (await line())?.endsWith(` ${assigned}/4 assigned`));
    } catch (e) {
      throw new Error(`${e.message}; the header reads ${JSON.stringify(await line())}`);
    }
  };
  const reviewLenses = async () => {
    await waitForElement(ctx.app, '#review-apply-button');
    return js(`const box = [...document.querySelectorAll('.review-summary-box')]
        .find((b) => b.querySelector('.review-summary-box__title').textContent === 'Lenses');
      const strong = box.querySelector('strong');
      return { title: strong ? strong.textContent : null,
        lines: [...box.querySelectorAll('.review-summary-box__detail')].map((d) => d.textContent) };`);
  };
  /** Applies, then gives each photo's lens as results.json and the photo itself hold it. */
  const applied = async () => {
    if (fs.existsSync(ctx.results)) fs.rmSync(ctx.results);
    await click(ctx.app, '#review-apply-button');
    await waitForCompletion(ctx.app);
    const results = await until('results.json', () => fs.existsSync(ctx.results) && readJson(ctx.results));
    const tags = readTags(ctx.photos, ['LensModel', 'LensMake']);
    return ctx.photos.map((p, i) => {
      const entry = results.processed_photos.find((e) => e.original_path === p);
      return { results: entry.metadata.lens_name, make: entry.metadata.lens_manufacturer, LensModel: tags[i].LensModel, LensMake: tags[i].LensMake };
    });
  };
  const clickFrame = (i) => click(ctx.app, `[data-frame-index="${i}"]`);
  /** Waits for the batch lens list to read `names`; a time-out says what it read. */
  const listReads = async (names) => {
    try {
      await until(`the lens list to read ${names.join(', ')}`, async () => (await texts('.lens-panel__name')).join('\n') === names.join('\n'));
    } catch (e) {
      throw new Error(`${e.message}; it reads ${JSON.stringify(await texts('.lens-panel__name'))}`);
    }
  };
  return { js, texts, lensItem, clickXpath, header, reviewLenses, applied, clickFrame, listReads };
}

// One lens as every photo carries it: the same name in results.json and in the photo.
const everywhere = (model, make) => ({ results: model, make, LensModel: model, LensMake: make });

/** The frame selector's actions as a person takes them, on the app of `ctx`. */
function selector(ctx, h) {
  const addStored = async (name) => {
    await clickText(ctx.app, 'My Lenses', '.lens-panel__buttons button');
    await waitForElement(ctx.app, '.lens-drawer');
    await until(`${name} in the drawer`, async () => (await h.texts('.lens-drawer__name')).includes(name));
    await clickText(ctx.app, name, '.lens-drawer__name');
    await click(ctx.app, '.lens-drawer__close');
    await until(`${name} in the list`, async () => (await h.texts('.lens-panel__name')).includes(name));
  };
  const useLens = (name) => h.clickXpath(h.lensItem(name));
  const assign = async (name, frames) => {
    await useLens(name);
    for (const f of frames) await h.clickFrame(f);
  };
  const typeLens = async ({ manufacturer, model, focal, aperture }) => {
    await typeInto(ctx.app, '.lens-form input[name="manufacturer"]', manufacturer);
    if (model !== undefined) await typeInto(ctx.app, '.lens-form input[name="model"]', model);
    await typeInto(ctx.app, '.lens-form input[name="focalMin"]', focal);
    await typeInto(ctx.app, '.lens-form input[name="apertureMax"]', aperture);
  };
  const open = async () => {
    await clickText(ctx.app, 'Multiple Lenses', '.lenses-mode-card__title');
    await waitForElement(ctx.app, '.lens-panel');
  };
  const toReview = async () => {
    await clickText(ctx.app, 'Continue →');
    return h.reviewLenses();
  };
  const backFromReview = async () => {
    await click(ctx.app, '#review-back-button');
    await waitForElement(ctx.app, '.lens-panel');
  };
  // The stored copy of the assignments is read twice a second; a change
  // that it would undo shows only after a reading.
  const afterReading = () => new Promise((r) => setTimeout(r, 1200));
  /** The times the frame selector has taken its stored copy over, from the run's debug log. */
  const recoveries = () => {
    const logs = path.join(ctx.home, 'Kelvra', 'Logs');
    if (!fs.existsSync(logs)) return 0;
    return fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8'))
      .join('').split('FilmstripPage: Recovered ').length - 1;
  };
  /** Back from the review, once the frame selector has taken over the copy the first visit stored. */
  const backFromReviewRecovered = async () => {
    const before = recoveries();
    await backFromReview();
    await until('the stored copy of the earlier visit to be taken over', () => recoveries() > before);
  };
  return { addStored, useLens, assign, typeLens, open, toReview, backFromReview, backFromReviewRecovered, afterReading };
}

/** A fresh app at the lenses step for the tests of one describe block, with the helpers to drive it. */
function appAtLenses() {
  const ctx = {};
  before(async () => Object.assign(ctx, await startAtLenses()));
  after(async () => {
    if (ctx.app) await ctx.app.stop();
  });
  const h = helpers(ctx);
  return { ctx, h, sel: selector(ctx, h) };
}

describe('Single Lens: the name the photos get is the one on the screen', () => {
  const { ctx, h } = appAtLenses();
  before(async () => {
    await clickText(ctx.app, 'Single Lens', '.lenses-mode-card__title');
    await until('the stored lenses', async () => (await h.texts('.lenses-sidebar .preset-card-title')).includes('Tamron 28-70'));
  });

  const pickCard = async (name) => {
    await h.clickXpath(`//div[contains(concat(' ', @class, ' '), ' preset-card ')][.//div[@class='preset-card-title' and text()=${JSON.stringify(name)}]]`);
    await until(`${name} picked`, async () => (await h.texts('.lenses-sidebar .preset-card.selected .preset-card-title')).join() === name);
  };
  const applyToAll = async () => {
    await clickText(ctx.app, 'Apply to All 4 Frames →');
    return h.reviewLenses();
  };
  const back = async () => {
    await click(ctx.app, '#review-back-button');
    await waitForElement(ctx.app, 'input[name="manufacturer"]');
  };

  test('"Save Lens" under a corrected name: the saved lens goes on under that name', async () => {
    // A form typed from empty.
    await typeInto(ctx.app, 'input[name="manufacturer"]', 'Olympus');
    await typeInto(ctx.app, 'input[name="model"]', 'Zuiko 50mm f/1.8');
    await typeInto(ctx.app, 'input[name="focalMin"]', '50');
    await typeInto(ctx.app, 'input[name="apertureMax"]', '1.8');
    const row = 'input[name="lensNameText"]';
    await until('the naming row to follow the form', async () => (await h.js(
      'return document.querySelector(arguments[0])?.value;', row)) === 'Olympus Zuiko 50mm f/1.8 50mm ƒ/1.8');
    await typeInto(ctx.app, row, 'Olympus Zuiko 50mm f/1.8');
    await clickText(ctx.app, 'Save Lens');
    const saved = await until('the saved preset', () => fs.readdirSync(presetsDir(ctx.home))
      .map((f) => fs.readFileSync(path.join(presetsDir(ctx.home), f), 'utf8'))
      .find((t) => /^Manufacturer: Olympus$/m.test(t)));
    assert.match(saved, /^Preset Name: Olympus Zuiko 50mm f\/1\.8$/m);
    assert.match(saved, /^Lens Name: Olympus Zuiko 50mm f\/1\.8$/m);
    // The saved lens is the one picked now.
    await until('the saved lens picked', async () => (await h.texts('.lenses-sidebar .preset-card.selected .preset-card-title'))
      .join() === 'Olympus Zuiko 50mm f/1.8');
    assert.deepEqual(await applyToAll(), { title: 'Olympus Zuiko 50mm f/1.8', lines: [] });
    assert.deepEqual(await h.applied(), Array(4).fill(everywhere('Olympus Zuiko 50mm f/1.8', 'Olympus')));
    // Back and forth: the same lens under the same name.
    await back();
    assert.deepEqual(await applyToAll(), { title: 'Olympus Zuiko 50mm f/1.8', lines: [] });
    assert.deepEqual(await h.applied(), Array(4).fill(everywhere('Olympus Zuiko 50mm f/1.8', 'Olympus')));
  });

  test('a picked lens goes on under its stored name', async () => {
    await back();
    await pickCard('Tamron 28-70');
    assert.deepEqual(await applyToAll(), { title: 'Tamron 28-70', lines: [] });
    assert.deepEqual(await h.applied(), Array(4).fill(everywhere('Tamron 28-70 28-70mm ƒ/2.8', 'Tamron')));
  });

  test('a picked lens typed over whole goes on under the name its fields give', async () => {
    await back();
    await pickCard('Tamron 28-70');
    await clickText(ctx.app, 'Prime', '.lenses-switch button');
    await typeInto(ctx.app, 'input[name="manufacturer"]', 'Zeiss');
    await typeInto(ctx.app, 'input[name="focalMin"]', '50');
    await typeInto(ctx.app, 'input[name="apertureMax"]', '1.8');
    assert.deepEqual(await applyToAll(), { title: 'Zeiss 50mm f/1.8', lines: [] });
    assert.deepEqual(await h.applied(), Array(4).fill(everywhere('Zeiss 50mm f/1.8', 'Zeiss')));
    // Back and forth: the same lens under the same name, and the Model field as it was (empty).
    await back();
    assert.equal(await h.js("return document.querySelector('input[name=\"model\"]').value;"), '');
    assert.deepEqual(await applyToAll(), { title: 'Zeiss 50mm f/1.8', lines: [] });
  });
});

describe('Multiple Lenses: back from the review, every change of the list keeps the frames of the lenses still in it', () => {
  const { ctx, h, sel } = appAtLenses();

  test('the first visit: a stored lens and a lens typed by hand, each under its name in the review', async () => {
    await sel.open();
    await sel.addStored('Zeiss Planar');
    await sel.assign('Zeiss Planar', [0, 1]);
    await clickText(ctx.app, 'Add', '.lens-panel__row button');
    await sel.typeLens({ manufacturer: 'Sigma', focal: '35', aperture: '1.4' });
    await clickText(ctx.app, 'Add', '.lens-form__actions button');
    await h.listReads(['Zeiss Planar', 'Sigma 35mm f/1.4']);
    // The new lens is the active one.
    await h.clickFrame(2);
    await h.header(3);
    assert.deepEqual(await sel.toReview(), {
      title: null,
      lines: ['Zeiss Planar (50mm • f/1.4) (2 photos)', 'Sigma 35mm f/1.4 (1 photo)'],
    });
  });

  test('a lens added and an icon picked keep every frame; the photos carry each lens by its name', async () => {
    // The frames now hold the lenses of the first visit (the presets' file
    // paths as ids, none for the typed lens), the list those of the way back.
    await sel.backFromReviewRecovered();
    await h.header(3);
    await sel.addStored('Tamron 28-70');
    await h.header(3);
    await sel.assign('Tamron 28-70', [3]);
    await h.header(4);
    await h.clickXpath(`${h.lensItem('Sigma 35mm f/1.4')}//button[contains(@class,'lens-panel__icon')]`);
    await waitForText(ctx.app, '.modal-title', 'Select Lens Icon');
    await click(ctx.app, '[data-icon="lenses/tlr.svg"]');
    await sel.afterReading();
    await h.header(4);
    assert.deepEqual(await sel.toReview(), {
      title: null,
      lines: ['Zeiss Planar (50mm • f/1.4) (2 photos)', 'Sigma 35mm f/1.4 (1 photo)', 'Tamron 28-70 (28-70mm • f/2.8) (1 photo)'],
    });
    assert.deepEqual(await h.applied(), [
      everywhere('Zeiss Planar 50mm ƒ/1.4', 'Zeiss'),
      everywhere('Zeiss Planar 50mm ƒ/1.4', 'Zeiss'),
      everywhere('Sigma 35mm f/1.4', 'Sigma'),
      everywhere('Tamron 28-70 28-70mm', 'Tamron'),
    ]);
  });

  test('a lens removed takes only its own frames with it', async () => {
    await sel.backFromReviewRecovered();
    await h.header(4);
    await sel.useLens('Tamron 28-70');
    await clickText(ctx.app, 'Remove', '.lens-panel__row button');
    await h.listReads(['Zeiss Planar', 'Sigma 35mm f/1.4']);
    await sel.afterReading();
    await h.header(3);
    assert.deepEqual(await sel.toReview(), {
      title: null,
      lines: ['Zeiss Planar (50mm • f/1.4) (2 photos)', 'Sigma 35mm f/1.4 (1 photo)'],
    });
  });
});

describe('Multiple Lenses: "Edit" names a lens from its new values, "Save Lens" adds it under the name typed', () => {
  const { ctx, h, sel } = appAtLenses();

  const lines = ['Sigma 24mm f/1.4 (3 photos)', 'Minolta Rokkor (58mm • f/1.4) (1 photo)'];
  const photosGet = [
    everywhere('Sigma 24mm f/1.4', 'Sigma'),
    everywhere('Sigma 24mm f/1.4', 'Sigma'),
    everywhere('Minolta Rokkor 58mm ƒ/1.4', 'Minolta'),
    everywhere('Sigma 24mm f/1.4', 'Sigma'),
  ];

  test('the stored Tamron edited into a Sigma prime, and a Minolta saved under a corrected name', async () => {
    await sel.open();
    await sel.addStored('Tamron 28-70');
    await sel.assign('Tamron 28-70', [0, 1, 2, 3]);
    await clickText(ctx.app, 'Edit', '.lens-panel__row button');
    await clickText(ctx.app, 'Prime', '.lens-form .lenses-switch button');
    await sel.typeLens({ manufacturer: 'Sigma', focal: '24', aperture: '1.4' });
    await clickText(ctx.app, 'Update', '.lens-form__actions button');
    await h.listReads(['Sigma 24mm f/1.4']);
    await h.header(4);

    await clickText(ctx.app, 'Add', '.lens-panel__row button');
    await sel.typeLens({ manufacturer: 'Minolta', model: 'Rokkor', focal: '58', aperture: '1.4' });
    assert.equal(await h.js("return document.querySelector('input[name=\"lensNameText\"]').value;"), 'Minolta Rokkor 58mm f/1.4');
    await typeInto(ctx.app, 'input[name="lensNameText"]', 'Minolta Rokkor');
    await clickText(ctx.app, 'Save Lens');
    await h.listReads(['Sigma 24mm f/1.4', 'Minolta Rokkor']);
    // The lens saved is the active one: frame 3 takes it.
    await h.clickFrame(2);
    await sel.afterReading();
    await h.header(4);
    assert.deepEqual(await sel.toReview(), { title: null, lines });
    assert.deepEqual(await h.applied(), photosGet);
  });

  test('back and forth, the same lenses under the same names', async () => {
    await sel.backFromReview();
    await h.listReads(['Sigma 24mm f/1.4', 'Minolta Rokkor']);
    await h.header(4);
    assert.deepEqual(await sel.toReview(), { title: null, lines });
    assert.deepEqual(await h.applied(), photosGet);
  });
});

describe('"← Back" in the frame selector asks before it drops the lens work', () => {
  const { ctx, h, sel } = appAtLenses();

  const question = () => h.js(`const d = document.querySelector('.modal-confirm');
    return d ? { title: d.querySelector('.modal-title').textContent, message: d.querySelector('.modal-message').textContent,
      buttons: [...d.querySelectorAll('.modal-actions button')].map((b) => b.textContent) } : null;`);
  const modes = '.lenses-none__body';

  test('with nothing to lose it goes back at once', async () => {
    await sel.open();
    await clickText(ctx.app, '← Back');
    await waitForElement(ctx.app, modes);
    assert.equal(await question(), null);
  });

  test('one Enter too many only asks, and the next Enter stays; so does "Stay"', async () => {
    await sel.open();
    await sel.addStored('Zeiss Planar');
    await sel.addStored('Tamron 28-70');
    await sel.assign('Zeiss Planar', [0, 1, 2]);
    await h.header(3);
    await tabTo(ctx.app, buttonReading('← Back'));
    await press(ctx.app, Key.ENTER);
    await until('the question', () => question());
    assert.deepEqual(await question(), {
      title: 'Discard the lens work?',
      message: 'Going back drops the lenses of 3 of 4 frames and the 2 lenses in the list.',
      buttons: ['Stay', 'Discard & Go Back'],
    });
    assert.equal((await focused(ctx.app)).text, 'Stay');
    await press(ctx.app, Key.ENTER);
    await until('the question to close', async () => (await question()) === null);
    await h.header(3);
    await clickText(ctx.app, '← Back');
    await until('the question', () => question());
    await clickText(ctx.app, 'Stay', '.modal-actions button');
    await until('the question to close', async () => (await question()) === null);
    await h.listReads(['Zeiss Planar', 'Tamron 28-70']);
    await h.header(3);
  });

  test('confirmed, it goes back and the work is gone', async () => {
    await clickText(ctx.app, '← Back');
    await until('the question', () => question());
    await clickText(ctx.app, 'Discard & Go Back', '.modal-actions button');
    await waitForElement(ctx.app, modes);
    assert.equal(await findElement(ctx.app, '.lens-panel'), null);
    // "Multiple Lenses" starts afresh.
    await sel.open();
    await h.header(0);
    assert.deepEqual(await h.texts('.lens-panel__name'), []);
  });
});
