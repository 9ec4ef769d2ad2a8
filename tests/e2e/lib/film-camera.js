// Page helpers for the film and camera steps' end-to-end tests.
import fs from 'node:fs';
import { By, Key } from 'selenium-webdriver';
import { until } from './batch.js';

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

export function waitForFile(file, check = () => true, ms = 60000) {
  return until(`${file}`, () => fs.existsSync(file) && check(fs.readFileSync(file, 'utf8')), ms);
}

export function findCss(app, selector) {
  return app.driver.findElement(By.css(selector));
}
