// A session that the service ends while the batch's photos are being
// written: the sign-in screen comes up, the run goes on underneath it, and
// signing in again brings the user back to the review as it stands, with
// every photo written and the results out.
//
// The photo in flight is held by a stand-in ExifTool (as in the stop test),
// so that the sign-out surely comes in the middle of the run.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { writeSession } from '../lib/accounts.js';
import { makeJpegs, startRecorded, textOf, until, writeManifest } from '../lib/batch.js';
import { enterReview, holdingExifTool, readJson, readTags, waitForFile } from '../lib/review.js';
import { startService } from '../lib/service.js';

const EMAIL = 'ann@example.com';
const PASSWORD = 'correct horse';

describe('signed out in the middle of a run', () => {
  let app;
  let svc;
  let dir;
  let photos;
  let standIn;
  let token;

  const shown = async (selector) => {
    const found = await app.driver.findElements(By.css(selector));
    return found.length > 0 && found[0].isDisplayed();
  };

  before(async () => {
    svc = await startService();
    svc.addAccount(EMAIL, PASSWORD, 'Ann', 'Lee');
    const home = makeHome();
    token = svc.issueToken(EMAIL, 'device-of-this-computer');
    writeSession(home, { token, deviceId: 'device-of-this-computer', email: EMAIL });
    dir = path.join(home, 'roll');
    photos = makeJpegs(dir, 3);
    const hold = path.join(dir, 'hold.jpg');
    fs.renameSync(photos[1], hold);
    photos[1] = hold;
    standIn = holdingExifTool(home, hold);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, output_dir: path.join(dir, 'out') });
    app = await startRecorded({
      home,
      args: ['-m', manifest],
      env: { KELVRA_API_BASE: svc.base, PATH: `${standIn.dir}:${process.env.PATH}` },
    });
    await enterReview(app);
  });
  after(async () => {
    if (app) await app.stop();
    if (svc) await svc.stop();
  });

  test('the sign-in screen covers the review; the run goes on under it', async () => {
    await app.driver.findElement(By.css('#review-apply-button')).click();
    await standIn.waitUntilHeld();
    svc.revokeToken(token);
    // The window gaining the focus: under Xvfb without a window manager no
    // action of a person's can move it, so the event is sent as it would come.
    await app.driver.executeScript("window.dispatchEvent(new Event('focus'));");
    await until('the sign-in screen', () => shown('#signin-root'));
    assert.equal(await textOf(app, '.signin-notice'), 'This device was signed out.');
    assert.equal(await shown('#review-step-root'), false, 'the review is out of sight');
    await app.screenshot('review-signed-out');

    standIn.release();
    const results = path.join(dir, 'out', 'results.json');
    await waitForFile(results, 120000);
    assert.deepEqual(readJson(results).processed_photos.map((p) => p.status), ['success', 'success', 'success']);
  });

  test('signing in brings back the review as it stands: the run done, every photo written', async () => {
    await (await app.driver.findElement(By.css('input[name=email]'))).sendKeys(EMAIL);
    await (await app.driver.findElement(By.css('input[name=password]'))).sendKeys(PASSWORD);
    await app.driver.findElement(By.css('.signin-form button[type=submit]')).click();
    await until('the review again', () => shown('#review-success-container'), 120000);
    assert.equal(await shown('#signin-root'), false);
    assert.equal(await textOf(app, '.success-count'), '3 photos have been successfully processed');
    for (const t of readTags(photos, ['Model'])) assert.equal(t.Model, 'Canon AE-1', t.SourceFile);
    await app.screenshot('review-signed-in-again');
    // The app ends at once, so the click's own answer may never come.
    await app.driver.findElement(By.css('#review-return-button')).click().catch(() => {});
    assert.equal(await app.exitStatus(), '0');
  });
});
