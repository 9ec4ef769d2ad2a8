// The frame selector's film strips as the window draws them, on a roll of
// landscape, upright, square and wide frames long enough that only the rows
// near the view are drawn: at the window's smallest size, the size it opens
// at and a wide one, at the top of the roll and at its end, no row overlaps
// another, every row's frames fit in its band of frames, and the widths
// follow the frames' ratios.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { startRecorded, until, waitForText, writeManifest } from '../lib/batch.js';
import { makePhotos, toLensesStep } from '../lib/lenses.js';
import { clickText } from '../lib/pointer.js';
import { assertStrips, wheelStrips } from '../lib/strips.js';

// Sizes of scans, in the order the roll repeats them.
const SHAPES = [[300, 200], [300, 200], [200, 300], [240, 240], [300, 200], [450, 150], [200, 250], [300, 200], [200, 300]];
const FRAMES = 72;

describe('the film strips as drawn', () => {
  let app;
  const js = (body, ...args) => app.driver.executeScript(body, ...args);

  before(async () => {
    const home = makeHome();
    const dir = path.join(home, 'Mixed Roll');
    const photos = makePhotos(dir, Array.from({ length: FRAMES }, (_, i) => [`frame-${i + 1}.jpg`, 'jpeg', ...SHAPES[i % SHAPES.length]]));
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode: 'helper' });
    app = await startRecorded({ home, args: ['-m', manifest] });
    await toLensesStep(app);
    await clickText(app, 'Multiple Lenses', '.lenses-mode-card__title');
    await waitForText(app, '.filmstrip-header__line', new RegExp(`• 0/${FRAMES} assigned$`));
  });
  after(async () => {
    if (app) await app.stop();
  });

  for (const [width, height] of [[900, 700], [1000, 800], [1700, 1000]]) {
    test(`at ${width} × ${height}: rows apart, frames in their bands, widths by ratio, at the top and the end`, async () => {
      await app.driver.manage().window().setRect({ width, height });
      await until(`the window at ${width} × ${height}`, async () => (await js('return innerWidth;')) === width);
      await wheelStrips(app, false);
      const top = await assertStrips(app, `the top of the roll at ${width} px`);
      assert.ok(top.rows.length >= 3, `only ${top.rows.length} rows drawn at the top`);
      assert.equal(top.rows[0].frames[0].index, 0);
      await wheelStrips(app, true);
      const end = await assertStrips(app, `the end of the roll at ${width} px`);
      assert.equal(end.rows.at(-1).frames.at(-1).index, FRAMES - 1);
      // Only the rows near the view are drawn: the roll is longer than that.
      assert.ok(end.rows[0].frames[0].index > 0, 'every row was drawn');
      await app.screenshot(`strip-layout-${width}x${height}`);
    });
  }
});
