// Batches as the plug-in hands them over: small real JPEG scans made with the
// vips command, a manifest beside them, and an app started on it whose exit
// status is recorded.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, makeHome, startApp } from './app.js';

export function makeJpegs(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 1; i <= count; i += 1) {
    const raw = path.join(dir, `scan-${i}.v`);
    const jpeg = path.join(dir, `scan-${i}.jpg`);
    execFileSync('vips', ['black', raw, '240', '160', '--bands', '3']);
    execFileSync('vips', ['linear', raw, jpeg, '1 1 1', `${i * 60} ${40 + i * 30} 90`]);
    fs.rmSync(raw);
    files.push(jpeg);
  }
  return files;
}

// Writes a manifest; `fields` overrides or adds keys (photos as paths or records).
export function writeManifest(file, { photos = [], ...fields } = {}) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const manifest = {
    timestamp: '2026-12-16T10:00:00Z',
    photos: photos.map((p, i) => (typeof p === 'string'
      ? { path: p, catalog_id: String(1001 + i), capture_time: null, filename: path.basename(p) }
      : p)),
    session_id: 'e2e-session',
    output_dir: path.dirname(file),
    ...fields,
  };
  fs.writeFileSync(file, JSON.stringify(manifest, null, 2));
  return file;
}

// `ms` bounds a hang, never a speed: the default leaves a machine many times
// busier than usual its time.
export async function until(what, check, ms = 60000, every = 50) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Starts the app through a wrapper that writes the app's exit status into
// `app.statusFile` once it ends.
export async function startRecorded({ args = [], env = {}, home = makeHome() } = {}) {
  const statusFile = path.join(home, 'exit-status');
  const wrapper = path.join(home, 'kelvra-helper-wrapper');
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${appBinary}" "$@"\necho $? > "${statusFile}"\n`);
  fs.chmodSync(wrapper, 0o755);
  const app = await startApp({ home, binary: wrapper, args, env });
  app.statusFile = statusFile;
  app.exitStatus = (ms = 60000) => until('the app to exit', () => {
    if (!fs.existsSync(statusFile)) return null;
    const s = fs.readFileSync(statusFile, 'utf8').trim();
    return s === '' ? null : s;
  }, ms);
  await app.ready();
  return app;
}

// The text of the first element matching `selector`, or null.
export function textOf(app, selector) {
  return app.driver.executeScript(
    'const el = document.querySelector(arguments[0]); return el ? el.innerText : null;', selector);
}

export function waitForText(app, selector, wanted, ms = 60000) {
  return until(`${selector} to show ${JSON.stringify(wanted)}`, async () => {
    const t = await textOf(app, selector);
    return t !== null && (wanted instanceof RegExp ? wanted.test(t) : t === wanted) ? t : null;
  }, ms);
}

export function waitForElement(app, selector, ms = 60000) {
  return until(`${selector} to appear`, () => app.driver.executeScript(
    'return !!document.querySelector(arguments[0]);', selector), ms);
}

// Clicks with the pointer (lib/pointer.js).
export { click } from './pointer.js';
