// Prepares a data folder for the film and camera steps through the real
// back end (kelvra-bridge, with the test's HOME), and small page helpers.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { buildDir } from './app.js';
import { until } from './batch.js';

export function dataDir(home) {
  return path.join(home, 'Library', 'Application Support', 'Kelvra');
}

export function presetsDir(home) {
  return path.join(dataDir(home), 'presets');
}

// Runs commands through kelvra-bridge one after another; resolves to their
// replies ({ ok, value } or { ok, error }) in order.
export function runBridge(home, requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(buildDir, 'kelvra-bridge'), [], {
      env: { ...process.env, HOME: home, KELVRA_API_BASE: 'http://127.0.0.1:9', KELVRA_CPAN_API: 'http://127.0.0.1:9' },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    const replies = new Map();
    let buffered = '';
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        if (!line.startsWith('{"id"')) continue;
        const r = JSON.parse(line);
        replies.set(r.id, r);
        if (replies.size === requests.length) child.stdin.end();
      }
    });
    child.on('error', reject);
    child.on('exit', () => {
      if (replies.size < requests.length) reject(new Error(`kelvra-bridge answered ${replies.size} of ${requests.length}`));
      else resolve(requests.map((_, i) => replies.get(i + 1)));
    });
    requests.forEach(({ cmd, args = {} }, i) => child.stdin.write(`${JSON.stringify({ id: i + 1, cmd, args })}\n`));
    if (requests.length === 0) child.stdin.end();
  });
}

// The same, failing on the first refused command.
export async function bridgeAll(home, requests) {
  const replies = await runBridge(home, requests);
  replies.forEach((r, i) => {
    if (!r.ok) throw new Error(`${requests[i].cmd} refused: ${r.error}`);
  });
  return replies.map((r) => r.value);
}

const STAMP = { created: '2026-01-01T10:00:00Z', modified: '2026-01-01T10:00:00Z' };

export function filmRecord(fields) {
  return { id: '', film_stock_type: null, icon: null, ...STAMP, ...fields };
}

export function cameraRecord(fields) {
  return { id: '', serial: '', supported_frame_sizes: [], interchangeable_backs: false, film_format: '35mm', ...STAMP, ...fields };
}

export async function click(app, selector) {
  await app.driver.findElement(By.css(selector)).click();
}

export async function typeInto(app, selector, text, { clear = true } = {}) {
  const el = await app.driver.findElement(By.css(selector));
  // clear() would bypass the page's input events; select and delete instead.
  if (clear) await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text) await el.sendKeys(text);
}

export function valueOf(app, selector) {
  return app.driver.executeScript('return document.querySelector(arguments[0]).value;', selector);
}

// Clicks the button whose own text is `text` (inside `scope`).
export async function clickButton(app, text, scope = 'body') {
  const buttons = await app.driver.findElements(By.css(`${scope} button`));
  for (const b of buttons) {
    if ((await b.getAttribute('textContent')).trim() === text) {
      await b.click();
      return;
    }
  }
  throw new Error(`no button "${text}" in ${scope}`);
}

export function cardTitles(app, grid) {
  return app.driver.executeScript(
    'return [...document.querySelectorAll(arguments[0] + " .preset-card-title")].map((e) => e.textContent);', grid);
}

export function sectionLabels(app, grid) {
  return app.driver.executeScript(
    'return [...document.querySelectorAll(arguments[0] + " [role=separator]")].map((e) => e.getAttribute("aria-label"));', grid);
}

export function chipTexts(app, scope) {
  return app.driver.executeScript(
    `return [...document.querySelectorAll(arguments[0] + ' .filter-chip')]
       .map((c) => c.textContent + (c.classList.contains('is-active') ? '*' : ''));`, scope);
}

export function waitForFile(file, check = () => true, ms = 10000) {
  return until(`${file}`, () => fs.existsSync(file) && check(fs.readFileSync(file, 'utf8')), ms);
}

export function findCss(app, selector) {
  return app.driver.findElement(By.css(selector));
}
