// Helpers of the account, update and settings tests: a recording opener
// first on PATH, a stored session, and finding and clicking by text.
import fs from 'node:fs';
import path from 'node:path';
import { until } from './batch.js';
import { clickButton } from './pointer.js';

export { clickButton, typeInto } from './pointer.js';

export const APP_ID = 'com.kelvra.helper';

export function dataDir(home) {
  return path.join(home, 'Library', 'Application Support', 'Kelvra');
}

/**
 * A folder with an `xdg-open` that appends its arguments and the time in
 * milliseconds to a file instead of opening anything. Put it first on PATH.
 */
export function recordingOpener(home) {
  const dir = path.join(home, 'recording-bin');
  const record = path.join(home, 'opened.txt');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'xdg-open'),
    `#!/bin/sh\nprintf '%s\\t%s\\n' "$(/bin/date +%s%3N)" "$*" >> "${record}"\n`,
  );
  fs.chmodSync(path.join(dir, 'xdg-open'), 0o755);
  return {
    dir,
    /** [{ at: ms, args: text }] in the order opened. */
    opened: () =>
      fs.existsSync(record)
        ? fs
            .readFileSync(record, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((l) => ({ at: Number(l.split('\t')[0]), args: l.split('\t').slice(1).join('\t') }))
        : [],
  };
}

/** "account.json" as a sign-in on this computer would have written it. */
export function writeSession(home, { token, deviceId, email, first = 'Ann', last = 'Lee' }) {
  const dir = dataDir(home);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'account.json');
  const session = {
    token,
    user: { id: 1, email, first_name: first, last_name: last },
    device_id: deviceId,
    device_name: 'linux (x86_64)',
    product: 'lightroom',
    devices: [],
    signed_in_at: '2026-01-01T10:00:00Z',
    last_verified: '2026-01-01T10:00:00Z',
    sync_version: 0,
  };
  fs.writeFileSync(file, JSON.stringify(session, null, 2), { mode: 0o600 });
  return file;
}

/** The page's visible text. */
export function pageText(app) {
  return app.driver.executeScript('return document.body.innerText;');
}

/** The texts of the buttons inside `scope`. */
export function buttonTexts(app, scope) {
  return app.driver.executeScript(
    'const r = document.querySelector(arguments[0]); return r ? [...r.querySelectorAll("button")].map((b) => b.textContent.trim()) : null;',
    scope,
  );
}

/** Waits for the open message dialog and returns [title, message]. */
export function alertShown(app, ms = 60000) {
  return until(
    'a message dialog',
    () =>
      app.driver.executeScript(`
        const d = document.querySelector('.modal-alert');
        return d ? [d.querySelector('.modal-title').textContent, d.querySelector('.modal-message').textContent] : null;`),
    ms,
  );
}

export async function closeAlert(app) {
  await clickButton(app, 'OK', '.modal-alert');
  await until('the dialog to close', () => app.driver.executeScript("return !document.querySelector('.modal-alert');"));
}

/** Waits until the page text contains `wanted`. */
export function waitForPageText(app, wanted, ms = 60000) {
  return until(`the page to show ${JSON.stringify(wanted)}`, async () => ((await pageText(app)).includes(wanted) ? true : null), ms);
}
