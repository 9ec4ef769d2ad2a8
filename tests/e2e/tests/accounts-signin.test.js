// Helper mode with a session that the service ends during the batch: the
// sign-in screen's checks and its conversation with the stand-in service,
// then the update notice in the
// wizard: notes, the verified download, the installer held back from the
// film step on, and opened from the workflow step, which cancels the batch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';
import {
  buttonTexts,
  clickButton,
  dataDir,
  pageText,
  recordingOpener,
  typeInto,
  waitForPageText,
  writeSession,
} from '../lib/accounts.js';
import { click } from '../lib/pointer.js';
import { startService } from '../lib/service.js';

const EMAIL = 'ann@example.com';
const PASSWORD = ' correct horse ';
const HINT = 'Finish or cancel this batch first. The installer is saved in your Downloads folder.';

test('sign-in, then the update notice through the wizard', async () => {
  const svc = await startService();
  svc.addAccount(EMAIL, PASSWORD, 'Ann', 'Lee');
  const installer = crypto.randomBytes(3 * 1024 * 1024);
  const sha = svc.addFile('/dl/Kelvra-0.2.0.dmg', installer);
  svc.setUpdateReply({
    success: true,
    update_available: true,
    channel: 'beta',
    latest: {
      version: '0.2.0',
      released_at: '2025-03-05T10:00:00Z',
      notes: 'Faster previews.\n<img src=x onerror=alert(1)>',
      notes_url: 'https://kelvra.app/releases/0.2.0',
      download_url: `${svc.base}/dl/Kelvra-0.2.0.dmg`,
      filename: 'Kelvra-0.2.0.dmg',
      size: 89_400_000,
      sha256: sha.toUpperCase(),
    },
  });
  const home = makeHome();
  const oldToken = svc.issueToken(EMAIL, 'device-of-this-computer');
  writeSession(home, { token: oldToken, deviceId: 'device-of-this-computer', email: EMAIL });
  const opener = recordingOpener(home);
  const batch = path.join(home, 'batch');
  const photos = makeJpegs(batch, 2);
  const lock = path.join(batch, 'manifest.json.lock');
  const manifest = writeManifest(path.join(batch, 'manifest.json'), { photos, lockFile: lock });
  const app = await startRecorded({
    home,
    args: ['-m', manifest],
    env: { KELVRA_API_BASE: svc.base, PATH: `${opener.dir}:${process.env.PATH}` },
  });
  try {
    // Signed in at the start; the service then ends the session, and the
    // next focus finds it ended.
    await waitForElement(app, '#method-step', 120000);
    // The start-up event went out before the page listened; send it again, as
    // a late one would come, so the page knows the batch's files.
    assert.equal(
      await app.run("window.__KELVRA__.emit('manifest-path', arguments[0]).then(() => done(null), (e) => done(String(e)));", manifest),
      null,
    );
    await waitForElement(app, '#method-step');
    svc.revokeToken(oldToken);
    // The window gaining the focus: under Xvfb without a window manager no
    // action of a person's can move it, so the event is sent as it would come.
    await app.driver.executeScript("window.dispatchEvent(new Event('focus'));");
    await waitForElement(app, '#signin-root');
    assert.equal(await app.driver.executeScript("return document.querySelector('.signin-title').textContent"), 'Sign in to Kelvra');
    assert.equal(
      await app.driver.executeScript("return document.querySelector('.signin-notice').textContent"),
      'This device was signed out.',
    );
    await app.screenshot('accounts-signin');

    // Each failed check shows its text and sends nothing.
    const error = () => app.driver.executeScript("const e = document.querySelector('.signin-error'); return e && e.textContent;");
    const submit = () => clickButton(app, 'Sign in', '.signin-form');
    await submit();
    assert.equal(await until('the error', error), 'Enter your email and password.');
    await clickButton(app, 'Create an account');
    assert.equal(await error(), null, 'switching mode clears the error');
    await typeInto(app, 'input[name=email]', EMAIL);
    await typeInto(app, 'input[name=password]', 'seven77');
    const register = () => clickButton(app, 'Create account', '.signin-form');
    await register();
    await until('first-name error', async () => (await error()) === 'Enter your first name.');
    await typeInto(app, 'input[name=firstName]', 'Ann');
    await typeInto(app, 'input[name=confirmation]', 'seven77');
    await register();
    await until('length error', async () => (await error()) === 'Password must be at least 8 characters.');
    await typeInto(app, 'input[name=password]', 'eight888');
    await typeInto(app, 'input[name=confirmation]', 'other888');
    // What is typed into the two password fields stays out of the markup,
    // where a selector or the document's text could read it.
    const inMarkup = (...secrets) => app.driver.executeScript(`
      const html = document.documentElement.outerHTML;
      return arguments[0].filter((t) => html.includes(t)
        || document.querySelector('input[value="' + CSS.escape(t) + '"]') !== null);`, secrets);
    assert.deepEqual(await inMarkup('eight888', 'other888'), []);
    assert.equal(await app.driver.executeScript("return document.querySelector('input[name=confirmation]').value"), 'other888');
    await register();
    await until('mismatch error', async () => (await error()) === 'Passwords do not match.');
    // (The start-up sync of the session that was there may still be talking to the service.)
    assert.deepEqual(svc.log.filter((r) => r.path.startsWith('/api/account/') && r.path !== '/api/account/session'
      && !r.path.startsWith('/api/account/sync/')), []);

    // A refusal without a message.
    await clickButton(app, 'Sign in', '.signin-footer');
    assert.equal(await app.driver.executeScript("return document.querySelector('input[name=email]').value"), EMAIL);
    svc.setReply('/api/account/login', { status: 200, body: { success: false } });
    await typeInto(app, 'input[name=password]', PASSWORD);
    assert.deepEqual(await inMarkup(PASSWORD), []);
    await submit();
    await until('the refusal', async () => (await error()) === 'Sign-in failed. Please try again.');
    svc.clearReply('/api/account/login');

    // Success: the password went exactly as typed, the wizard is back and a sync started.
    svc.clearLog();
    await submit();
    // The wizard stayed in the page, hidden under the sign-in screen, since
    // the session ended: wait for it to be shown again, not for its element.
    await until('the wizard shown again', () => app.driver.executeScript(`
      const step = document.querySelector('#method-step');
      return !document.querySelector('#signin-root') && step !== null && step.getClientRects().length > 0;`), 120000);
    const login = svc.requestsTo('/api/account/login');
    assert.equal(login.length, 1);
    assert.deepEqual(
      { email: JSON.parse(login[0].body).email, password: JSON.parse(login[0].body).password },
      { email: EMAIL, password: PASSWORD },
    );
    await until('a sync pull', () => svc.requestsTo('/api/account/sync/pull').length > 0);
    assert.ok(fs.existsSync(path.join(dataDir(home), 'account.json')));
    assert.ok(!(await pageText(app)).includes(PASSWORD.trim()), 'no password on the page');

    // The notice.
    await waitForElement(app, '.update-banner');
    assert.equal(
      await app.driver.executeScript("return document.querySelector('.update-banner__text strong').textContent"),
      'Kelvra 0.2.0 is available.',
    );
    assert.equal(
      await app.driver.executeScript("return document.querySelector('.update-banner__meta').textContent"),
      ' You are on 0.1.0 · Mar 5, 2025 · 85.3 MB · beta channel',
    );
    await clickButton(app, "What's new", '.update-banner');
    await waitForElement(app, '.update-banner__notes');
    assert.equal(
      await app.driver.executeScript("return document.querySelector('.update-banner__notes').innerText.split('\\n').slice(0, 2).join('\\n')"),
      'Faster previews.\n<img src=x onerror=alert(1)>',
    );
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('.update-banner__notes img').length"), 0);
    await clickButton(app, 'Hide notes', '.update-banner');

    // Download: every phase the notice went through is recorded in the page.
    await app.driver.executeScript(`
      window.__phases = [];
      const seen = () => {
        const p = document.querySelector('.update-banner__percent');
        if (p) window.__phases.push(p.textContent);
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await clickButton(app, 'Download', '.update-banner');
    await until('the installer to be ready', async () => (await buttonTexts(app, '.update-banner'))?.includes('Open installer'));
    const phases = await app.driver.executeScript('return window.__phases;');
    assert.ok(phases.includes('0%'), `the bar was shown: ${phases}`);
    assert.deepEqual(await buttonTexts(app, '.update-banner__actions'), ["What's new", 'Open installer', 'Show in folder', '×']);
    const saved = path.join(home, 'Downloads', 'Kelvra-0.2.0.dmg');
    assert.deepEqual(fs.readFileSync(saved), installer);
    await app.screenshot('accounts-notice-ready');

    // From the film step on, the installer waits.
    await click(app, '#method-button-manual');
    await waitForPageText(app, HINT);
    const open = await app.driver.executeScript(`
      const b = [...document.querySelectorAll('.update-banner button')].find((x) => x.textContent === 'Open installer');
      return { disabled: b.disabled, title: b.title };`);
    assert.deepEqual(open, { disabled: true, title: HINT });
    await app.screenshot('accounts-notice-batch');

    // Back on the workflow step the installer opens through the opener, and
    // 800 ms later the batch is cancelled: its files are cleaned up.
    await clickButton(app, '← Back to Method');
    await waitForElement(app, '#method-step');
    await until('the installer to be allowed', () =>
      app.driver.executeScript(
        "const b = [...document.querySelectorAll('.update-banner button')].find((x) => x.textContent === 'Open installer'); return b && !b.disabled;",
      ),
    );
    // Measured from the click: the opener's own clock starts as late as a
    // busy machine starts it.
    const clickedAt = Date.now();
    await clickButton(app, 'Open installer', '.update-banner');
    assert.equal(await app.exitStatus(60000), '0');
    const exitedAt = Date.now();
    const opened = opener.opened();
    assert.equal(opened.length, 1);
    assert.equal(opened[0].args, fs.realpathSync(saved));
    assert.ok(exitedAt - clickedAt >= 800, `exit came ${exitedAt - clickedAt} ms after the click`);
    assert.ok(!fs.existsSync(lock), 'the lock was released');
    assert.ok(!fs.existsSync(manifest), 'the batch was cancelled: its manifest is gone');
    assert.ok(!fs.existsSync(path.join(batch, 'results.json')), 'a cancelled batch writes no results');

    // No password or token anywhere: the app's output, its debug log, the page.
    const token = JSON.parse(fs.readFileSync(path.join(dataDir(home), 'account.json'), 'utf8')).token;
    const logs = fs.readdirSync(path.join(home, 'Kelvra', 'Logs')).map((f) => fs.readFileSync(path.join(home, 'Kelvra', 'Logs', f), 'utf8'));
    for (const text of [app.output(), ...logs]) {
      assert.ok(!text.includes(PASSWORD.trim()), 'no password in the output or log');
      assert.ok(!text.includes(token), 'no token in the output or log');
    }
  } finally {
    await app.stop();
    await svc.stop();
  }
});
