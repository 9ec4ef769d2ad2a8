// A stored preset edited and deleted with the pointer in each of the three
// managers: the card is clicked, then "Edit" and "Delete" in the popup below
// it, each a WebDriver element click that must reach the button it aims at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForText, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera, film, lens, presetsDir } from '../lib/bridge.js';
import { clickText, findElement } from '../lib/pointer.js';

const COUNT = 16;
const n = (i) => String(i).padStart(2, '0');

const KINDS = [
  {
    mode: 'camera', word: 'Cameras', deleted: 'Camera deleted successfully', confirm: 'Delete',
    save: (i) => ['save_camera_preset', { preset: camera({ manufacturer: 'Nikon', model: `F${n(i)}` }) }],
    title: (i) => `Nikon F${n(i)}`,
    field: 'input[placeholder="e.g., Nikon, Canon"]', value: 'Nikon',
  },
  {
    mode: 'film', word: 'Films', deleted: 'Film deleted successfully', confirm: 'Confirm',
    save: (i) => ['save_film_preset', { preset: film({ manufacturer: 'Kodak', film_name: `Stock ${n(i)}`, iso: '400' }) }],
    title: (i) => `Kodak Stock ${n(i)} 400`,
    field: 'input[placeholder="e.g., Kodak, Ilford"]', value: 'Kodak',
  },
  {
    mode: 'lens', word: 'Lenses', deleted: 'Lens deleted successfully', confirm: 'Confirm',
    save: (i) => ['save_lens_preset', { preset: lens({ lens_name: `Lens ${n(i)}`, manufacturer: 'Zeiss', focal_min: '50', aperture_max: '2' }) }],
    title: (i) => `Lens ${n(i)}`,
    field: 'input[placeholder="e.g., Sigma"]', value: 'Zeiss',
  },
];

const scrolledBy = (app) => app.driver.executeScript("return document.getElementById('tools-content').scrollTop;");

// Resolves once the content pane has stayed at the top for ten frames in a
// row: the smooth scroll is over, and nothing moves under the next click.
const restingAtTop = (app) => app.run(`
  const pane = document.getElementById('tools-content');
  let still = 0;
  const frame = () => {
    still = pane.scrollTop === 0 ? still + 1 : 0;
    if (still >= 10) done(true); else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`);

for (const kind of KINDS) {
  describe(`the ${kind.mode} manager with the pointer`, () => {
    let app;
    let home;

    before(async () => {
      home = makeHome();
      bridgeCalls(home, Array.from({ length: COUNT }, (_, i) => kind.save(i + 1)));
      const dir = path.join(home, 'Batch');
      const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode: kind.mode });
      app = await startRecorded({ home, args: ['-m', manifest] });
      await waitForText(app, '.manage-section h3', `Manage Existing ${kind.word} (${COUNT})`);
    });
    after(async () => {
      if (app) await app.stop();
    });

    test('a card far down keeps its height as it comes into view, so nothing moves under the pointer', async () => {
      // The last card's height once its contents are laid out (seen) or
      // while they are left out of layout (unseen), else null.
      const heightWhen = (seen) => app.driver.executeScript(`
        const card = [...document.querySelectorAll('[data-preset-card]')].at(-1);
        const laidOut = card.querySelector('.preset-card-content').checkVisibility({ contentVisibilityAuto: true });
        return laidOut === arguments[0] ? card.getBoundingClientRect().height : null;`, seen);
      // The page decides which cards to leave out after its first frames.
      const unseen = await until('the last card left out of layout', () => heightWhen(false));
      // Scrolled by a script: what is tested is the card's height once the
      // page lays it out. Scrolled again at every look: a list drawn again
      // meanwhile (its presets read once more) may have taken the pane back
      // to the top.
      const scrolledDown = async () => {
        await app.driver.executeScript("document.getElementById('tools-content').scrollTop = 1e6;");
        return heightWhen(true);
      };
      assert.equal(await until('the last card laid out', scrolledDown), unseen);
      await app.driver.executeScript("document.getElementById('tools-content').scrollTop = 0;");
    });

    test('Edit in the popup of a card far down fills the form and scrolls the view back to it', async () => {
      const last = kind.title(COUNT);
      // The content pane scrolls down to the card.
      await clickText(app, last, '[data-preset-card] .preset-card-title');
      await waitForText(app, '[data-preset-card].selected .preset-card-title', last);
      assert.ok(await scrolledBy(app) > 0, 'the card lies below the first screen');
      await clickText(app, 'Edit', '.action-buttons-popup .action-button');
      await until('the form to edit the preset', async () => (await textOf(app, '.btn-add-update'))?.startsWith('Update '));
      assert.equal(await app.driver.findElement(By.css(kind.field)).getAttribute('value'), kind.value);
      await until('the view back at the top', async () => (await scrolledBy(app)) === 0);
      await restingAtTop(app);
      await app.screenshot(`managers-pointer-${kind.mode}-edit`);
    });

    test('Delete in the popup asks, and the confirmation removes the preset\'s file', async () => {
      const last = kind.title(COUNT);
      const before = fs.readdirSync(presetsDir(home)).length;
      // Editing keeps the card selected, its popup open.
      assert.equal(await textOf(app, '[data-preset-card].selected .preset-card-title'), last);
      await clickText(app, 'Delete', '.action-buttons-popup .action-button');
      await waitForText(app, '.modal-confirm .modal-message', `Delete ${kind.mode} "${last}"?`);
      await app.screenshot(`managers-pointer-${kind.mode}-delete`);
      await clickText(app, kind.confirm, '.modal-confirm .modal-button-danger');
      await waitForText(app, '.modal-alert .modal-message', kind.deleted);
      await clickText(app, 'OK', '.modal-alert .modal-button');
      await waitForText(app, '.manage-section h3', `Manage Existing ${kind.word} (${COUNT - 1})`);
      assert.equal(fs.readdirSync(presetsDir(home)).length, before - 1);
      assert.equal(await findElement(app, '[data-preset-card] .preset-card-title', last), null);
    });
  });
}
