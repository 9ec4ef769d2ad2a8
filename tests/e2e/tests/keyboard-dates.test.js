// A date typed in one go, in the real window: "Date for selected frames" and
// the custom date take "02012025" (the tests' "C" locale writes the month
// first) as 1 February 2025, as a person types a date; a text that is no date
// says so; the photos get the date typed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForText, writeManifest } from '../lib/batch.js';
import { matches, press, pressShifted, tabTo, waitForFocus } from '../lib/keys.js';
import { click } from '../lib/pointer.js';
import { enterReview, readTags, waitForCompletion } from '../lib/review.js';

describe('dates typed in one go', () => {
  let app;
  let photos;
  const js = (body, ...args) => app.driver.executeScript(body, ...args);
  const field = (selector) => js('const f = document.querySelector(arguments[0]); return { text: f.value, date: f.dataset.date };', selector);

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Roll 9');
    photos = makeJpegs(dir, 3);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper', output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await enterReview(app);
    await waitForFocus(app, '#review-step-header h2');
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('"Date for selected frames": 02012025 typed after Shift+Tab into the field is the date assigned', async () => {
    await tabTo(app, matches('[data-mode="per_frame"]'));
    await press(app, Key.ENTER);
    await tabTo(app, matches('#review-assign-dates'));
    await press(app, Key.ENTER);
    await waitForFocus(app, '#frame-dates-root h2');
    // Every frame picked, then the date typed after Shift+Tab back into the field.
    await tabTo(app, matches('#frame-dates-select-all'));
    await press(app, Key.ENTER);
    await waitForText(app, '#frame-dates-assign', 'Assign to 3 frames');
    await tabTo(app, matches('#frame-dates-date'), { back: true });
    await press(app, '02012025');
    await tabTo(app, matches('#frame-dates-assign'));
    await press(app, Key.ENTER);
    await waitForText(app, '.frame-dates__groups-title', 'Dates on this roll · 3/3 set');
    assert.equal(await textOf(app, '.frame-dates__tile[data-index="1"] .frame-dates__date'), 'Feb 1, 2025');
    assert.deepEqual(await field('#frame-dates-date'), { text: '02/01/2025', date: '2025-02-01' });
    await tabTo(app, matches('#frame-dates-done'), { back: true });
    await press(app, Key.ENTER);
    await waitForText(app, '#review-per-frame-summary', /^3 of 3 frames dated · 1 date on this roll\./);
  });

  test('the custom date: typed digits, and a text that is no date said to be none', async () => {
    if (await js("return !!document.querySelector('#frame-dates-root');")) await click(app, '#frame-dates-done');
    await waitForFocus(app, '#review-step-header h2');
    await tabTo(app, matches('[data-mode="custom_date"]'));
    await press(app, Key.ENTER);
    await tabTo(app, matches('#review-custom-date'));
    await press(app, '13452024');
    assert.equal((await field('#review-custom-date')).date, '');
    await waitForText(app, '.date-field__fault', 'Not a date. Type it as mm/dd/yyyy or as yyyy-mm-dd.');
    await press(app, Key.TAB);
    await pressShifted(app, Key.TAB);
    await waitForFocus(app, '#review-custom-date');
    await press(app, '02012025');
    assert.equal((await field('#review-custom-date')).date, '2025-02-01');
    await until('the fault gone', async () => (await textOf(app, '.date-field__fault')) === null);
    await tabTo(app, matches('#review-apply-button'));
    assert.deepEqual(await field('#review-custom-date'), { text: '02/01/2025', date: '2025-02-01' });
    await app.screenshot('keyboard-dates');
    await press(app, Key.ENTER);
    await waitForCompletion(app);
    assert.deepEqual(readTags(photos, ['DateTimeOriginal']).map((t) => t.DateTimeOriginal),
      ['2025:02:01 00:00:00', '2025:02:01 00:00:01', '2025:02:01 00:00:02']);
  });
});
