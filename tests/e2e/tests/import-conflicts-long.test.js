// A long conflict list in the import dialog: only the cards near the view
// are drawn, the pane still scrolls to every card, and a choice made on a
// card is kept when the card is scrolled out of view and back, and is sent
// with the others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { presetsDir } from '../lib/bridge.js';
import { scriptedDialogs } from '../lib/dialogs.js';
import { click, clickText } from '../lib/pointer.js';

const FILMS = 300;

const drawnCards = (app) => app.driver.executeScript(
  "return [...document.querySelectorAll('.import-conflict-option input[value=\"skip\"]')].map((i) => i.name);");
const checked = (app, name) => app.driver.executeScript(
  'const i = document.querySelector(`input[name="${arguments[0]}"]:checked`); return i ? i.value : null;', name);
const scrollPane = (app, to) => app.driver.executeScript(
  "const p = document.querySelector('.modal-import-conflicts'); p.scrollTop = arguments[0] === 'end' ? p.scrollHeight : 0;", to);

test('a long conflict list draws the cards in view, scrolls to every one and sends every choice', async () => {
  const home = makeHome();
  const presets = presetsDir(home);
  fs.mkdirSync(presets, { recursive: true });
  for (let i = 0; i < FILMS; i += 1) {
    fs.writeFileSync(path.join(presets, `film_Kodak_Portra_${i}.txt`),
      `Preset Name: Kodak Portra ${i}\nManufacturer: Kodak\nFilm Name: Portra ${i}\nFormat: 35mm\nISO: 400\n`
      + 'Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n');
  }
  const dialogs = scriptedDialogs(home);
  const dir = path.join(home, 'Batch');
  const manifest = writeManifest(path.join(dir, 'manifest.json'),
    { photos: makeJpegs(dir, 1), mode: 'film', lockFile: path.join(dir, 'helper.lock') });
  const app = await startRecorded({ home, args: ['-m', manifest], env: dialogs.env });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const archive = path.join(home, 'films.kvfilms');
    const summary = await app.invoke('export_backup', { path: archive,
      options: { kind: 'films', include_cameras: false, include_films: true, include_lenses: false, include_config: false } });
    assert.equal(summary.films, FILMS);

    dialogs.answer(archive);
    await waitForElement(app, 'button[aria-label="Import films"]');
    await click(app, 'button[aria-label="Import films"]');
    await waitForText(app, '.modal-title', 'Resolve Import Conflicts');
    assert.equal((await textOf(app, '.import-conflict-summary')).trim(), `${FILMS} conflict(s) need a decision.`);
    const first = await until('the first cards', async () => {
      const names = await drawnCards(app);
      return names.length > 0 ? names : null;
    });
    assert.equal(first[0], 'decision-film:0');
    assert.ok(first.length < FILMS / 4, `${first.length} of ${FILMS} cards drawn`);

    await click(app, 'input[name="decision-film:0"][value="add"]');
    assert.equal(await checked(app, 'decision-film:0'), 'add');

    // The pane's end shows the last card; the cards between stay undrawn
    // (the one the keyboard is on stays drawn wherever the view is).
    const last = `decision-film:${FILMS - 1}`;
    const atEnd = await until('the last card', async () => {
      await scrollPane(app, 'end');
      const names = await drawnCards(app);
      return names.includes(last) ? names : null;
    });
    assert.ok(atEnd.length < FILMS / 4, `${atEnd.length} of ${FILMS} cards drawn`);
    assert.ok(!atEnd.includes(`decision-film:${FILMS / 2}`));
    await click(app, `input[name="${last}"][value="replace"]`);
    assert.equal(await checked(app, last), 'replace');

    await until('the first card again', async () => {
      await scrollPane(app, 'top');
      return (await drawnCards(app)).includes('decision-film:0') ? true : null;
    });
    assert.equal(await checked(app, 'decision-film:0'), 'add');

    await clickText(app, 'Apply Import', '.import-conflict-footer .modal-button');
    await waitForText(app, '.modal-alert .modal-message',
      `Film import complete. Added: 1 • Replaced: 1 • Skipped: ${FILMS - 2}`);
  } finally {
    await app.stop();
  }
});
