// Page helpers for the film and camera steps' end-to-end tests.
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { until } from './batch.js';

export { click, clickButton, typeInto } from './pointer.js';

export function valueOf(app, selector) {
  return app.driver.executeScript('return document.querySelector(arguments[0]).value;', selector);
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
