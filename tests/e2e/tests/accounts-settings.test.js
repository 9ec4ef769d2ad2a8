// The settings mode with a stored session and the stand-in service: the
// account panel (devices, sync, sign-out), the General tab's updates and
// restore, Diagnostics with ExifTool on PATH, the film and camera tabs,
// About's links, and the update notice's failures, skip, "Later" and the
// installer opened from settings, which ends the session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';
import {
  alertShown,
  APP_ID,
  buttonTexts,
  clickButton,
  closeAlert,
  dataDir,
  pageText,
  recordingOpener,
  typeInto,
  waitForPageText,
  writeSession,
} from '../lib/accounts.js';
import { startService } from '../lib/service.js';

const EMAIL = 'ann@example.com';
const CONFIG_TEXT =
  '{"customFilmTypes":[],"customFilmFormats":[],"customFrameSizeConfig":{"userCustom":{},"lastModified":"2026-01-01T00:00:00.000Z"},"lastModified":"2026-01-01T00:00:00.000Z"}';

function film(manufacturer, filmName, iso = '400') {
  const preset = {
    film_name: filmName,
    film_stock_type: null,
    format: '35mm',
    icon: null,
    iso,
    manufacturer,
    name: `${manufacturer} ${filmName}`,
  };
  return { key: `${manufacturer}|${filmName}|${iso}|35mm`.toLowerCase(), payload: JSON.stringify(preset), preset };
}

function release(base, over = {}) {
  return {
    version: '0.2.0',
    released_at: '2025-03-05T10:00:00Z',
    notes: null,
    notes_url: null,
    download_url: `${base}/dl/Kelvra-0.2.0.dmg`,
    filename: 'Kelvra-0.2.0.dmg',
    size: 3_145_728,
    sha256: '00'.repeat(32),
    ...over,
  };
}

async function openTab(app, tab) {
  await app.driver.findElement(By.css(`.settings-tabs [data-tab="${tab}"]`)).click();
}

// The old document carries a mark the new one lacks: a look at the page
// that still meets the old one must not count, and one that its unload
// ends is asked again.
async function reload(app) {
  await app.driver.executeScript('window.reloadPending = true;');
  await app.driver.navigate().refresh();
  await until('the page loaded again', async () => {
    try {
      return await app.driver.executeScript("return !window.reloadPending && !!document.querySelector('#settings-root');");
    } catch (e) {
      if (e.name === 'NoSuchFrameError' || /unload/.test(e.message)) return false;
      throw e;
    }
  }, 120000);
}

const prefs = (home) => JSON.parse(fs.readFileSync(path.join(dataDir(home), 'update_prefs.json'), 'utf8'));

test('settings: account panel, tabs and the update notice', async () => {
  const svc = await startService();
  svc.addAccount(EMAIL, 'unused password', 'Ann', 'Lee');
  svc.addDevice(EMAIL, {
    device_id: 'KV-this',
    device_name: 'linux (x86_64)',
    platform: 'linux',
    products: ['lightroom'],
    app_version: '0.1.0',
    activated_at: null,
    last_seen_at: new Date().toISOString(),
  });
  svc.addDevice(EMAIL, {
    device_id: 'KV-studio',
    device_name: 'Studio Mac',
    platform: 'macos',
    products: ['lightroom', 'desktop', 'x'],
    app_version: '0.1.0',
    activated_at: null,
    last_seen_at: new Date(Date.now() - 90_000).toISOString(),
  });
  const installer = crypto.randomBytes(3 * 1024 * 1024);
  const sha = svc.addFile('/dl/Kelvra-0.2.0.dmg', installer);
  svc.setUpdateReply({ success: true, update_available: true, latest: release(svc.base) });

  const home = makeHome();
  const opener = recordingOpener(home);
  const token = svc.issueToken(EMAIL, 'KV-this');
  const session = writeSession(home, { token, deviceId: 'KV-this', email: EMAIL });
  const configFile = path.join(dataDir(home), 'custom_config.json');
  fs.writeFileSync(configFile, CONFIG_TEXT);
  const previews = path.join(home, '.cache', APP_ID, 'previews');
  fs.mkdirSync(previews, { recursive: true });
  fs.writeFileSync(path.join(previews, 'cached.jpg'), Buffer.alloc(2048, 7));
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'), { mode: 'settings' });

  const app = await startRecorded({
    home,
    args: ['-m', manifest],
    env: { KELVRA_API_BASE: svc.base, PATH: `${opener.dir}:${process.env.PATH}` },
  });
  try {
    await waitForElement(app, '#settings-root', 120000);
    await waitForPageText(app, 'Signed in as:');

    // ---- The account panel ----
    const panel = () => app.driver.executeScript("return document.getElementById('account-panel').innerText;");
    assert.match(await panel(), /Signed in as: Ann Lee · ann@example\.com/);
    assert.match(await panel(), /This device: linux \(x86_64\) \(KV-this\)/);
    assert.match(await panel(), /macos · Lightroom plugin, Desktop app, Kelvra · last seen 2 min ago/);
    await app.screenshot('accounts-settings-general');

    // The notice: a wrong digest leaves only a retry and the close mark.
    await clickButton(app, 'Download', '.update-banner');
    await waitForPageText(app, 'The downloaded file failed verification and was deleted. Please try again.');
    assert.deepEqual(await buttonTexts(app, '.update-banner__actions'), ['Retry download', '×']);
    assert.ok(!fs.existsSync(path.join(home, 'Downloads', 'Kelvra-0.2.0.dmg')));
    await clickButton(app, '×', '.update-banner');
    await until('the notice to go', async () => !(await app.driver.executeScript("return !!document.querySelector('.update-banner')")));

    await clickButton(app, 'Dashboard', '#account-panel');
    await clickButton(app, 'Sign out', '.account-device + .account-device');
    assert.deepEqual(await alertShown(app), [
      'Success',
      'Device signed out. It will be asked to sign in again the next time it starts.',
    ]);
    await closeAlert(app);
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('.account-device').length"), 1);

    // Sync now: a new local preset, then nothing, then changes from the service.
    const local = film('Ilford', 'HP5 Plus');
    const stamp = new Date().toISOString();
    await app.invoke('save_film_preset', { preset: { id: '', ...local.preset, created: stamp, modified: stamp } });
    const syncNow = async () => {
      await clickButton(app, 'Sync now', '#account-panel');
      const shown = await alertShown(app, 120000);
      await closeAlert(app);
      return shown;
    };
    assert.deepEqual(await syncNow(), ['Success', 'Sync complete: 1 sent.']);
    assert.deepEqual(await syncNow(), ['Success', 'Everything is already in sync.']);
    const a = film('Kodak', 'Portra 400');
    const b = film('Fuji', 'Superia 200', '200');
    const theirs = film('Kodak', 'Gold 200', '200');
    svc.putDoc('films', a.key, a.payload);
    svc.putDoc('films', b.key, b.payload);
    svc.putDoc('films', local.key, null, true);
    // A local change to push, and another device that changed a document
    // between this device's pull and push.
    const mine = film('Agfa', 'APX 100', '100');
    await app.invoke('save_film_preset', { preset: { id: '', ...mine.preset, created: stamp, modified: stamp } });
    svc.setReply('/api/account/sync/push', {
      body: {
        success: true,
        results: [
          {
            collection: 'films',
            doc_key: theirs.key,
            status: 'conflict',
            version: 40,
            server_document: { collection: 'films', doc_key: theirs.key, payload: theirs.payload, version: 40, deleted: false },
          },
        ],
        server_version: 40,
      },
    });
    assert.deepEqual(await syncNow(), ['Success', 'Sync complete: 2 received, 1 removed, 1 conflict resolved.']);
    svc.clearReply('/api/account/sync/push');
    const names = (await app.invoke('load_film_presets')).map((p) => p.name).sort();
    assert.deepEqual(names, ['Agfa APX 100', 'Fuji Superia 200', 'Kodak Gold 200', 'Kodak Portra 400']);

    // Signing out asks first, then leaves no session.
    await clickButton(app, 'Sign out', '#account-panel');
    await waitForPageText(app, 'Sign out of Kelvra?');
    await clickButton(app, 'Sign out', '.modal-confirm');
    await until('the not-signed-in card', async () => (await panel()).includes('Not signed in.'));
    assert.ok(!fs.existsSync(session));

    // ---- General: channel, checks, restore ----
    await app.driver.findElement(By.css('#settings-updates option[value=beta]')).click();
    await until('the channel to be stored', () => fs.existsSync(path.join(dataDir(home), 'update_prefs.json')) && prefs(home).channel === 'beta');
    const check = async (reply, selector) => {
      svc.setUpdateReply(reply);
      await clickButton(app, 'Check for updates', '#settings-updates');
      return until(selector, () => app.driver.executeScript('const e = document.querySelector(arguments[0]); return e && e.innerText;', selector));
    };
    assert.match(
      await check({ success: true, update_available: true, latest: release(svc.base) }, '#settings-update-available'),
      /^Version 0\.2\.0 is available\. Downloads are on the website, or use the notice at the top of the app\./,
    );
    assert.equal(await check({ success: true }, '#settings-update-latest'), 'You are on the latest beta release.');
    assert.equal(
      await check({ success: false, message: 'Down for maintenance' }, '#settings-update-failed'),
      'Could not reach the update server: Down for maintenance',
    );
    await clickButton(app, 'Restore Default Settings');
    await waitForPageText(app, 'Are you sure you want to restore default settings? This will overwrite all custom configurations.');
    await clickButton(app, 'Restore', '.modal-confirm');
    assert.deepEqual(await alertShown(app), ['Success', 'Default settings restored successfully!']);
    await closeAlert(app);
    const restored = JSON.parse(fs.readFileSync(configFile, 'utf8'));
    assert.deepEqual([restored.customFilmTypes, restored.customFilmFormats, restored.customFrameSizeConfig.userCustom], [[], [], {}]);
    assert.notEqual(restored.lastModified, JSON.parse(CONFIG_TEXT).lastModified);

    // ---- Diagnostics ----
    await openTab(app, 'diagnostics');
    const byId = (id) => app.driver.executeScript('return document.getElementById(arguments[0]).textContent;', id);
    await until('the ExifTool check', async () => (await byId('settings-exiftool-status')) === 'Available', 120000);
    assert.match(await byId('settings-exiftool-version'), /^\d+\.\d+$/);
    assert.match(await byId('settings-exiftool-path'), /\/exiftool$/);
    assert.ok(!(await app.driver.executeScript("return !!document.getElementById('settings-exiftool-warning')")));
    await clickButton(app, 'Enable', '#settings-debug-mode');
    await until('debug logging on', async () => /Debug logging is enabled/.test(await byId('settings-debug-mode')));
    await clickButton(app, 'Clear', '#settings-debug-logs');
    await clickButton(app, 'Clear', '.modal-confirm');
    assert.deepEqual(await alertShown(app), ['Success', 'Debug logs cleared successfully!']);
    await closeAlert(app);
    assert.match(await byId('settings-config-status'), /Film Types: 8 configured/);
    assert.match(await byId('settings-config-status'), /6 default categories, 0 user custom categories/);
    await until('the cache figures', async () => (await byId('settings-cache-files')) === '1');
    await app.screenshot('accounts-settings-diagnostics');
    await clickButton(app, 'Clear', '#settings-preview-cache');
    assert.deepEqual(await alertShown(app), ['Success', 'Removed 1 preview (2.0 KB).']);
    await closeAlert(app);
    assert.equal(await byId('settings-cache-files'), '0');
    assert.equal(
      await app.driver.executeScript(
        "return [...document.querySelectorAll('#settings-preview-cache button')].find((b) => b.textContent === 'Clear').disabled",
      ),
      true,
    );

    // ---- Film and Camera Settings ----
    await openTab(app, 'film-settings');
    await clickButton(app, 'Add', '#settings-film-tab');
    assert.deepEqual(await alertShown(app), ['Warning', 'Please enter a label']);
    await closeAlert(app);
    await typeInto(app, '#settings-film-tab .settings-add-row input', 'Custom Type');
    await clickButton(app, 'Add', '#settings-film-tab');
    await until('the film type stored', () => JSON.parse(fs.readFileSync(configFile, 'utf8')).customFilmTypes.length === 1);
    await openTab(app, 'camera-settings');
    await typeInto(app, '[data-format="medium_format"] .settings-add-row input', '6x17 Pano');
    await clickButton(app, 'Add Custom', '[data-format="medium_format"]');
    await until('the frame size stored', () => JSON.parse(fs.readFileSync(configFile, 'utf8')).customFrameSizeConfig.userCustom.medium_format);
    await waitForPageText(app, '6x17 Pano');
    await app.screenshot('accounts-settings-camera');

    // ---- About: every link through the opener ----
    await openTab(app, 'about');
    await waitForPageText(app, 'About Kelvra');
    for (const a of await app.driver.findElements(By.css('#settings-about-tab a'))) await a.click();
    await until('six links opened', () => opener.opened().length === 6);
    assert.deepEqual(
      opener.opened().map((o) => o.args),
      [
        'https://kelvra.app/dashboard',
        'https://exiftool.org/',
        'https://www.libraw.org/',
        'https://kelvra.app/',
        'https://kelvra.app/documentation',
        'https://kelvra.app/support',
      ],
    );

    // ---- The notice: hostile addresses, no digest ----
    svc.setUpdateReply({
      success: true,
      update_available: true,
      downloads_url: 'javascript:alert(1)',
      latest: release(svc.base, { sha256: null, notes: '<b>bold?</b>', notes_url: 'javascript:alert(1)' }),
    });
    await reload(app);
    await clickButton(app, "What's new", '.update-banner');
    assert.equal(await app.driver.executeScript("return document.querySelector('.update-banner__notes').textContent"), '<b>bold?</b>');
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('.update-banner__notes a, .update-banner__notes b').length"), 0);
    await clickButton(app, 'Download', '.update-banner');
    await until('the refusal', () => app.driver.executeScript("return !!document.querySelector('.update-banner__error')"));
    assert.match(await app.driver.executeScript("return document.querySelector('.update-banner__error').textContent"), /SHA-256/);
    assert.ok(!(await buttonTexts(app, '.update-banner')).includes('Open installer'));
    await clickButton(app, 'Check for updates', '#settings-updates');
    await clickButton(app, 'Open downloads page', '#settings-updates');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(opener.opened().length, 6, 'nothing more was opened');
    assert.match(await pageText(app), /Kelvra 0\.2\.0 is available\./);

    // ---- Skip, then Later ----
    svc.setUpdateReply({ success: true, update_available: true, latest: release(svc.base, { sha256: sha }) });
    await reload(app);
    await clickButton(app, 'Skip this version', '.update-banner');
    await until('the skip to be stored', () => prefs(home).skipped_version === '0.2.0');
    // The notice goes once the skip's reply is back, a moment after the file is written.
    await until('the notice to go', async () => !(await app.driver.executeScript("return !!document.querySelector('.update-banner')")));
    await clickButton(app, 'Check for updates', '#settings-updates');
    await until('the skipped line', () => app.driver.executeScript("return !!document.getElementById('settings-skipped')"));
    assert.equal(await app.driver.executeScript("return document.getElementById('settings-skipped').textContent"), 'Skipping version 0.2.0. Stop skipping');
    await clickButton(app, 'Stop skipping', '#settings-skipped');
    await until('the skip to be cleared', () => prefs(home).skipped_version === null);
    await reload(app);
    await clickButton(app, 'Later', '.update-banner');
    await until('the notice to go', async () => !(await app.driver.executeScript("return !!document.querySelector('.update-banner')")));

    // ---- The installer opened from settings ends the session ----
    await reload(app);
    await clickButton(app, 'Download', '.update-banner');
    await waitForPageText(app, 'Saved to your Downloads folder. Install whenever it suits you.');
    // Measured from the click: the opener's own clock starts as late as a
    // busy machine starts it.
    const clickedAt = Date.now();
    await clickButton(app, 'Open installer', '.update-banner');
    assert.equal(await app.exitStatus(60000), '0');
    const exitedAt = Date.now();
    const last = opener.opened().at(-1);
    assert.equal(last.args, fs.realpathSync(path.join(home, 'Downloads', 'Kelvra-0.2.0.dmg')));
    assert.ok(exitedAt - clickedAt >= 800, `exit came ${exitedAt - clickedAt} ms after the click`);
  } finally {
    await app.stop();
    await svc.stop();
  }
});

// A promise that fails after `ms` when `work` has not settled: a window that
// does not answer holds WebDriver's call, and the test must still end.
function within(ms, what, work) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not come within ${ms} ms`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

// A PATH that holds only the recording opener and the WebDriver: no exiftool.
function pathWithoutExiftool(home) {
  const opener = recordingOpener(home);
  const tools = path.join(home, 'tools-bin');
  fs.mkdirSync(tools);
  fs.symlinkSync('/usr/bin/WebKitWebDriver', path.join(tools, 'WebKitWebDriver'));
  return `${opener.dir}:${tools}`;
}

test('settings while the ExifTool release service does not answer: the screen says it is looking and stays usable', async () => {
  const home = makeHome();
  // The release service takes the request and answers only when the test says.
  const held = [];
  const releases = http.createServer((req, res) => held.push({ path: req.url, res }));
  await new Promise((r) => releases.listen(0, '127.0.0.1', r));
  const api = `http://127.0.0.1:${releases.address().port}`;
  const answer = (status) => {
    for (const h of held.splice(0)) h.res.writeHead(status, { 'Content-Type': 'text/plain' }).end('down');
  };
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'), { mode: 'settings' });
  const app = await startRecorded({
    home,
    args: ['-m', manifest],
    env: { PATH: pathWithoutExiftool(home), KELVRA_CPAN_API: api },
  });
  try {
    await within(120000, 'the settings screen', waitForElement(app, '#settings-root', 120000));
    await until('the look for a copy to download', () => held.length > 0, 120000);
    await within(60000, 'the Diagnostics tab', openTab(app, 'diagnostics'));
    const byId = (id) => app.driver.executeScript(
      'const e = document.getElementById(arguments[0]); return e ? e.textContent : null;', id);
    assert.equal(await within(60000, 'the status', byId('settings-exiftool-status')), 'Looking for ExifTool…');
    assert.match(await byId('settings-exiftool-looking'), /a copy is downloaded/);
    await app.screenshot('settings-exiftool-looking');
    // The rest of the window answers meanwhile: another tab, and back.
    await within(60000, 'the General tab', openTab(app, 'general'));
    await waitForElement(app, '#settings-general-tab', 60000);
    await within(60000, 'the Diagnostics tab', openTab(app, 'diagnostics'));
    assert.equal(await byId('settings-exiftool-status'), 'Looking for ExifTool…');

    answer(503);
    await until('the look to end', async () => (await byId('settings-exiftool-status')) === 'Not installed', 60000);
    assert.equal(await byId('settings-exiftool-error'),
      `Looking for it failed: HTTP status 503 for url (${api}/v1/release/Image-ExifTool)`);
  } finally {
    answer(503);
    await app.stop();
    releases.closeAllConnections();
    await new Promise((r) => releases.close(r));
  }
});

test('settings without ExifTool anywhere: not installed, and installing fails', async () => {
  const home = makeHome();
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'), { mode: 'settings' });
  const app = await startRecorded({ home, args: ['-m', manifest], env: { PATH: pathWithoutExiftool(home) } });
  try {
    await waitForElement(app, '#settings-root', 120000);
    await openTab(app, 'diagnostics');
    await waitForPageText(app, 'Not installed', 120000);
    const byId = (id) => app.driver.executeScript('return document.getElementById(arguments[0]).textContent;', id);
    assert.equal(await byId('settings-exiftool-version'), 'N/A');
    assert.equal(await byId('settings-exiftool-path'), 'Not found');
    assert.match(await byId('settings-exiftool-missing'), /^ExifTool is required for metadata operations\./);
    await clickButton(app, 'Install', '#settings-exiftool');
    const [title, text] = await alertShown(app, 120000);
    assert.equal(title, 'Error');
    assert.match(text, /^Failed to install ExifTool: /);
  } finally {
    await app.stop();
  }
});
