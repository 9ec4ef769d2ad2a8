// The settings screen in the real window, every control through WebDriver's
// element clicks and key presses: Restore Default Settings over a custom
// film type; film types, film formats and frame sizes added, edited and
// removed (and offered afterwards by the film step and the camera manager);
// debug logging, the log viewer, clearing the logs and a debug report; the
// ExifTool section with the real ExifTool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, textOf, until, waitForElement, waitForText, writeManifest } from '../lib/batch.js';
import { dataDir } from '../lib/accounts.js';
import { click, clickButton, typeInto, valueOf } from '../lib/film-camera.js';
import { clickElement } from '../lib/pointer.js';

const STAMP = '2026-01-01T00:00:00.000Z';
const configFile = (home) => path.join(dataDir(home), 'custom_config.json');
const storedConfig = (home) => JSON.parse(fs.readFileSync(configFile(home), 'utf8'));
const logsDir = (home) => path.join(home, 'Kelvra', 'Logs');

async function startIn(home, mode, photos = []) {
  const dir = path.join(home, `batch-${mode}`);
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, mode });
  return startRecorded({ home, args: ['-m', manifest] });
}

async function startSettings(home) {
  const app = await startIn(home, 'settings');
  await waitForElement(app, '#settings-root', 120000);
  return app;
}

function openTab(app, tab) {
  return click(app, `.settings-tabs [data-tab="${tab}"]`);
}

// The button `name` in the list row whose label is `label`, inside `scope`.
async function clickRowButton(app, scope, label, name) {
  const xpath = `//*[@id='${scope}']//div[contains(@class,'settings-list-row')]`
    + `[span[contains(@class,'settings-list-label')][normalize-space()='${label}']]//button[normalize-space()='${name}']`;
  const button = await until(`${name} of ${label}`, async () => (await app.driver.findElements(By.xpath(xpath)))[0]);
  await clickElement(app, button);
}

function rowLabels(app, selector) {
  return app.driver.executeScript(
    'return [...document.querySelectorAll(arguments[0] + " .settings-list-row")].filter((r) => !r.querySelector(".settings-badge")).map((r) => r.innerText.split("\\n")[0]);',
    selector,
  );
}

function alertShown(app) {
  return until('a message dialog', () => app.driver.executeScript(`
    const d = document.querySelector('.modal-alert');
    return d ? [d.querySelector('.modal-title').textContent, d.querySelector('.modal-message').textContent] : null;`));
}

async function closeAlert(app) {
  await clickButton(app, 'OK', '.modal-alert');
  await until('the dialog to close', () => app.driver.executeScript("return !document.querySelector('.modal-alert');"));
}

async function confirm(app, name, question) {
  await waitForText(app, '.modal-confirm .modal-message', question);
  await clickButton(app, name, '.modal-confirm');
}

function fileShows(home, check) {
  return until('the stored configuration', () => fs.existsSync(configFile(home)) && check(storedConfig(home)));
}

test('Restore Default Settings over a custom film type', async () => {
  const home = makeHome();
  fs.mkdirSync(dataDir(home), { recursive: true });
  fs.writeFileSync(configFile(home), JSON.stringify({
    customFilmTypes: [{ value: 'Lith', label: 'Lith' }],
    customFilmFormats: [{ value: 'half', label: 'Half Frame', icon: 'films/aps.svg' }],
    customFrameSizeConfig: { userCustom: { '35mm': [{ value: 'xpan', label: 'XPAN' }] }, lastModified: STAMP },
    lastModified: STAMP,
  }));
  const app = await startSettings(home);
  try {
    await openTab(app, 'film-settings');
    await until('the custom film type', async () => (await rowLabels(app, '#settings-film-tab')).includes('Lith'));
    await openTab(app, 'general');
    await clickButton(app, 'Restore Default Settings', '#settings-general-tab');
    await confirm(app, 'Restore', 'Are you sure you want to restore default settings? This will overwrite all custom configurations.');
    assert.deepEqual(await alertShown(app), ['Success', 'Default settings restored successfully!']);
    await app.screenshot('settings-restored');
    await closeAlert(app);
    const stored = storedConfig(home);
    assert.deepEqual(Object.keys(stored), ['customFilmTypes', 'customFilmFormats', 'customFrameSizeConfig', 'lastModified']);
    assert.deepEqual(stored.customFilmTypes, []);
    assert.deepEqual(stored.customFilmFormats, []);
    assert.deepEqual(stored.customFrameSizeConfig.userCustom, {});
    assert.match(stored.lastModified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await openTab(app, 'film-settings');
    await waitForText(app, '#settings-film-tab .settings-empty',
      'No custom film types added yet. Use the "Add" button above to create custom film types.');
    await openTab(app, 'diagnostics');
    await waitForText(app, '#settings-config-status', /Film Types: 8 configured/);
  } finally {
    await app.stop();
  }
});

test('film types, film formats and frame sizes: added, edited, offered by the film step and the camera manager, removed', async () => {
  const home = makeHome();
  let app = await startSettings(home);
  try {
    // ---- Film Settings: a type and a format, each added and edited ----
    await openTab(app, 'film-settings');
    await typeInto(app, '#settings-film-tab .settings-add-row input', 'Custom Type');
    await clickButton(app, 'Add', '#settings-film-tab .settings-add-row');
    await fileShows(home, (c) => c.customFilmTypes.length === 1);
    assert.deepEqual(storedConfig(home).customFilmTypes, [{ value: 'Custom Type', label: 'Custom Type' }]);
    await until('the new row', async () => (await rowLabels(app, '#settings-film-tab')).includes('Custom Type'));
    assert.equal(await valueOf(app, '#settings-film-tab .settings-add-row input'), '');

    await clickRowButton(app, 'settings-film-tab', 'Custom Type', 'Edit');
    await typeInto(app, '#settings-film-tab .settings-inline-editor label:nth-child(2) input', 'Custom Type Pro');
    await clickButton(app, 'Save', '#settings-film-tab .settings-inline-editor');
    await fileShows(home, (c) => c.customFilmTypes[0]?.label === 'Custom Type Pro');
    assert.deepEqual(storedConfig(home).customFilmTypes, [{ value: 'Custom Type', label: 'Custom Type Pro' }]);
    await until('the editor to close', async () => !(await app.driver.executeScript(
      "return !!document.querySelector('#settings-film-tab .settings-inline-editor');")));
    assert.deepEqual(await rowLabels(app, '#settings-film-tab'), ['Custom Type Pro']);

    await clickButton(app, 'Film Formats', '#settings-film-tab .settings-subtabs');
    await typeInto(app, '#settings-film-tab .settings-add-row input', 'Half Plate');
    await clickButton(app, 'Add', '#settings-film-tab .settings-add-row');
    await fileShows(home, (c) => c.customFilmFormats.length === 1);
    assert.deepEqual(storedConfig(home).customFilmFormats, [{ value: 'half_plate', label: 'Half Plate', icon: 'film.svg' }]);
    await clickRowButton(app, 'settings-film-tab', 'Half Plate', 'Edit');
    await typeInto(app, '#settings-film-tab .settings-inline-editor label:nth-child(2) input', 'Half Plate Roll');
    await clickButton(app, 'Save', '#settings-film-tab .settings-inline-editor');
    await fileShows(home, (c) => c.customFilmFormats[0]?.label === 'Half Plate Roll');
    await until('the edited format', async () => (await rowLabels(app, '#settings-film-tab')).includes('Half Plate Roll'));
    await app.screenshot('settings-film-formats');

    // ---- Camera Settings: a frame size, added and edited ----
    await openTab(app, 'camera-settings');
    const group = '#settings-camera-tab [data-format="medium_format"]';
    await typeInto(app, `${group} .settings-add-row input`, '6x17 Pano');
    await clickButton(app, 'Add Custom', `${group} .settings-add-row`);
    await fileShows(home, (c) => (c.customFrameSizeConfig.userCustom.medium_format ?? []).length === 1);
    assert.deepEqual(storedConfig(home).customFrameSizeConfig.userCustom, {
      medium_format: [{ value: '6x17_pano', label: '6x17 Pano' }],
    });
    await until('the new frame size', async () => (await rowLabels(app, group)).includes('6x17 Pano'));
    await clickRowButton(app, 'settings-camera-tab', '6x17 Pano', 'Edit');
    await typeInto(app, '#settings-camera-tab .settings-inline-editor label:nth-child(2) input', '6x17 Panorama');
    await clickButton(app, 'Save', '#settings-camera-tab .settings-inline-editor');
    await fileShows(home, (c) => c.customFrameSizeConfig.userCustom.medium_format?.[0]?.label === '6x17 Panorama');
    await until('the edited frame size', async () => (await rowLabels(app, group)).includes('6x17 Panorama'));
    // The new format has a group of its own.
    await waitForText(app, '#settings-camera-tab [data-format="half_plate"] .settings-format-label', 'Half Plate Roll');
    await app.screenshot('settings-camera-frame-sizes');
  } finally {
    await app.stop();
  }

  // ---- The film step offers the type and the format ----
  app = await startIn(home, 'helper', makeJpegs(path.join(home, 'scans'), 1));
  try {
    await waitForElement(app, '#method-button-manual', 120000);
    await click(app, '#method-button-manual');
    await waitForElement(app, '#film-step-root');
    await until('the custom format button', async () => (await app.driver.executeScript(
      "return [...document.querySelectorAll('.film-step-format-button')].map((b) => b.textContent);")).includes('Half Plate Roll'));
    await click(app, '#custom-dropdown-button');
    const types = await until('the film types', async () => {
      const t = await app.driver.executeScript('return [...document.querySelectorAll("[role=option]")].map((o) => o.textContent);');
      return t.length ? t : null;
    });
    assert.equal(types.length, 9);
    assert.equal(types.at(-1), 'Custom Type Pro');
    await app.screenshot('settings-film-step-offers');
  } finally {
    await app.stop();
  }

  // ---- The camera manager offers the format and the frame size ----
  app = await startIn(home, 'camera', makeJpegs(path.join(home, 'scans-2'), 1));
  try {
    await waitForText(app, '.tools-title', 'Tools & Presets', 120000);
    const formatButton = async (label) => {
      for (const b of await app.driver.findElements(By.css('.film-format-button'))) {
        if ((await b.getAttribute('textContent')).trim() === label) return b;
      }
      return null;
    };
    assert.ok(await until('the custom format', () => formatButton('Half Plate Roll')));
    await (await formatButton('Medium Format')).click();
    const sizes = await until('the frame sizes', async () => {
      const s = await app.driver.executeScript("return [...document.querySelectorAll('.frame-size-button')].map((b) => b.textContent);");
      return s.includes('6x17 Panorama') ? s : null;
    });
    assert.deepEqual(sizes, ['6×6', '6×7', '6×9', '6×4.5', '6×8', '6×12', '6×17', '6x17 Panorama']);
  } finally {
    await app.stop();
  }

  // ---- Each removed after asking ----
  app = await startSettings(home);
  try {
    await openTab(app, 'film-settings');
    await clickRowButton(app, 'settings-film-tab', 'Custom Type Pro', 'Remove');
    await confirm(app, 'Remove', 'Are you sure you want to remove this film type?');
    assert.deepEqual(await alertShown(app), ['Success', 'Film type removed successfully!']);
    await closeAlert(app);
    assert.deepEqual(storedConfig(home).customFilmTypes, []);
    assert.deepEqual(await rowLabels(app, '#settings-film-tab'), []);

    await clickButton(app, 'Film Formats', '#settings-film-tab .settings-subtabs');
    await clickRowButton(app, 'settings-film-tab', 'Half Plate Roll', 'Remove');
    await confirm(app, 'Remove', 'Are you sure you want to remove this film format?');
    assert.deepEqual(await alertShown(app), ['Success', 'Film format removed successfully!']);
    await closeAlert(app);
    assert.deepEqual(storedConfig(home).customFilmFormats, []);

    await openTab(app, 'camera-settings');
    await clickRowButton(app, 'settings-camera-tab', '6x17 Panorama', 'Remove');
    await confirm(app, 'Remove', 'Are you sure you want to remove this frame size?');
    assert.deepEqual(await alertShown(app), ['Success', 'Camera frame size removed successfully!']);
    await closeAlert(app);
    assert.deepEqual(storedConfig(home).customFrameSizeConfig.userCustom, {});
    assert.deepEqual(await rowLabels(app, '#settings-camera-tab [data-format="medium_format"]'), []);
  } finally {
    await app.stop();
  }
});

test('Diagnostics: debug logging, the log, clearing it, a report, and ExifTool', async () => {
  const home = makeHome();
  const earlier = path.join(logsDir(home), 'kelvra-helper-20250101_090000.log');
  fs.mkdirSync(logsDir(home), { recursive: true });
  fs.writeFileSync(earlier, 'an earlier run\n');
  const app = await startSettings(home);
  try {
    await openTab(app, 'diagnostics');

    // ---- ExifTool: the real one on PATH ----
    const version = execFileSync('exiftool', ['-ver'], { encoding: 'utf8' }).trim();
    await waitForText(app, '#settings-exiftool-status', 'Available', 120000);
    assert.equal(await textOf(app, '#settings-exiftool-version'), version);
    assert.match(await textOf(app, '#settings-exiftool-path'), /^\/\S*exiftool$/);
    assert.equal(await app.driver.executeScript("return !!document.getElementById('settings-exiftool-warning')"), false);
    assert.equal(await app.driver.executeScript("return getComputedStyle(document.getElementById('settings-exiftool-status')).color"),
      await app.driver.executeScript("return getComputedStyle(document.querySelector('.settings-ok')).color"));

    // ---- Debug logging on: kept in the data folder ----
    assert.match(await textOf(app, '#settings-debug-mode'), /Debug logging is disabled/);
    await clickButton(app, 'Enable', '#settings-debug-mode');
    await waitForText(app, '#settings-debug-mode', /Debug logging is enabled\s+Detailed logs are being recorded/);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir(home), 'debug_logging.json'), 'utf8')), { enabled: true });

    // ---- Refresh shows the log, with the detail lines now on ----
    const logArea = '#settings-debug-logs textarea';
    await clickButton(app, 'Refresh', '#settings-debug-logs');
    const shown = await until('the log text', async () => {
      const v = await valueOf(app, logArea);
      return v.includes('[DEBUG] Command enable_debug_logging answered in ') ? v : null;
    });
    assert.match(shown, /^=== Kelvra Lightroom Plugin Debug Log ===\n/);
    assert.match(shown, /\[INFO\] Debug logging enabled\n/);

    // ---- Clear: earlier runs go, the message starts the log ----
    await clickButton(app, 'Clear', '#settings-debug-logs');
    await confirm(app, 'Clear', 'Are you sure you want to clear all debug logs?');
    assert.deepEqual(await alertShown(app), ['Success', 'Debug logs cleared successfully!']);
    await closeAlert(app);
    const cleared = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] Cleared by user from Settings\n/;
    assert.match(await valueOf(app, logArea), cleared);
    assert.ok(!fs.existsSync(earlier));
    const current = fs.readdirSync(logsDir(home)).filter((n) => /^kelvra-helper-\d{8}_\d{6}\.log$/.test(n));
    assert.equal(current.length, 1);
    assert.match(fs.readFileSync(path.join(logsDir(home), current[0]), 'utf8'), cleared);

    // ---- A report: its path shown, the description cleared ----
    await typeInto(app, '#settings-debug-report textarea', 'The apply step hangs on the third photo');
    await clickButton(app, 'Generate Report', '#settings-debug-report');
    const [title, text] = await alertShown(app);
    assert.equal(title, 'Success');
    const m = /^Debug report generated successfully at: (\/.*\/Kelvra\/Logs\/kelvra-debug-report-\d{8}_\d{6}\.txt)$/.exec(text);
    assert.ok(m, text);
    assert.equal(fs.realpathSync(path.dirname(m[1])), fs.realpathSync(logsDir(home)));
    await app.screenshot('settings-debug-report');
    await closeAlert(app);
    assert.equal(await valueOf(app, '#settings-debug-report textarea'), '');
    const report = fs.readFileSync(m[1], 'utf8');
    assert.match(report, /--- Issue description ---\nThe apply step hangs on the third photo\n/);
    assert.match(report, /\nWeb view: WebKitGTK \d+\.\d+\.\d+\n/);
    assert.match(report, new RegExp(`\\nVersion: ${version.replace('.', '\\.')}\\n`));
    assert.match(report, /\nSigned in: no\n/);
    assert.match(report, /\nDebug logging: enabled\n/);
    assert.match(report, /Cleared by user from Settings\n/);

    // ---- Off again ----
    await clickButton(app, 'Disable', '#settings-debug-mode');
    await waitForText(app, '#settings-debug-mode', /Debug logging is disabled\s+No debug logs are being recorded/);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir(home), 'debug_logging.json'), 'utf8')), { enabled: false });
    await app.screenshot('settings-diagnostics');
  } finally {
    await app.stop();
  }
});
