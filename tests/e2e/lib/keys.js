// The keyboard as a person uses it: keys go through WebDriver's actions to
// whatever has the focus, and the focus moves only by those keys. Reading
// where the focus is goes through a script, which changes nothing.
import { Key } from 'selenium-webdriver';
import { until } from './batch.js';

// A short account of the focused element, for assertions and messages.
const DESCRIBE = `
  const el = document.activeElement;
  if (!el || el === document.body) return { tag: 'body' };
  return {
    tag: el.tagName.toLowerCase(),
    id: el.id || null,
    className: typeof el.className === 'string' ? el.className : '',
    role: el.getAttribute('role'),
    label: el.getAttribute('aria-label'),
    text: (el.innerText || el.value || '').trim().slice(0, 120),
    frame: el.dataset.frameIndex ?? null,
    preset: el.dataset.presetId ?? null,
  };`;

export function focused(app) {
  return app.driver.executeScript(DESCRIBE);
}

/** Presses the keys in order, each down and up, on whatever has the focus. */
export async function press(app, ...keys) {
  await app.driver.actions().sendKeys(...keys).perform();
}

/** Shift held down over `keys`. */
export async function pressShifted(app, ...keys) {
  await app.driver.actions().keyDown(Key.SHIFT).sendKeys(...keys).keyUp(Key.SHIFT).perform();
}

/**
 * Presses Tab (Shift+Tab with `back`) until the focused element matches
 * `test`, a script body that sees it as `el` and returns true or false.
 * Resolves to the focused element's account; fails after `max` presses.
 */
export async function tabTo(app, test, { back = false, max = 80 } = {}) {
  const check = `const el = document.activeElement; if (!el) return false; return (() => { ${test} })();`;
  for (let i = 0; i < max; i += 1) {
    if (await app.driver.executeScript(check)) return focused(app);
    if (back) await pressShifted(app, Key.TAB);
    else await press(app, Key.TAB);
  }
  if (await app.driver.executeScript(check)) return focused(app);
  throw new Error(`no Tab stop within ${max} presses matches: ${test}; the focus is on ${JSON.stringify(await focused(app))}`);
}

/** A test for `tabTo`: the focused element matches the CSS selector. */
export const matches = (selector) => `return el.matches(${JSON.stringify(selector)});`;

/** A test for `tabTo`: the focused element is a button whose text is `text`. */
export const buttonReading = (text) =>
  `return (el.tagName === 'BUTTON' || el.getAttribute('role') === 'button') && el.innerText.trim() === ${JSON.stringify(text)};`;

/** Waits until the focus is on an element matching `selector`. */
export function waitForFocus(app, selector, ms = 60000) {
  return until(`the focus on ${selector}`, () => app.driver.executeScript(
    'return !!document.activeElement && document.activeElement.matches(arguments[0]);', selector), ms);
}

const RING = `
  const s = getComputedStyle(document.activeElement);
  return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };`;

/**
 * The focus ring of the focused element as drawn: its outline's style, width
 * and colour. Controls ease every property in, the outline too, so this waits
 * for the ring to be whole (or for `ms` to pass) and gives what it found. The
 * page's clock for the easing moves with the frames it draws, which a busy
 * machine can hold back for many seconds: the bound is one on a hang.
 */
export async function focusRing(app, ms = 120000) {
  let ring = await app.driver.executeScript(RING);
  const deadline = Date.now() + ms;
  while (!(ring.style !== 'none' && ring.width >= 2 && !/rgba\(.*,\s*0\)$/.test(ring.color)) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    ring = await app.driver.executeScript(RING);
  }
  return ring;
}

/**
 * Walks the focus with Right and Left, within a group that is one Tab stop
 * (the frame selector's strips, the Assign Dates tiles), until it is on the
 * element whose attribute `attr` reads `index`. Fails when the focus leaves
 * the group or `max` presses do not get there.
 */
export async function arrowTo(app, attr, index, max = 400) {
  const at = () => app.driver.executeScript(
    'const v = document.activeElement && document.activeElement.getAttribute(arguments[0]); return v === null ? null : Number(v);', attr);
  for (let i = 0; i < max; i += 1) {
    const now = await at();
    if (now === index) return;
    if (now === null) throw new Error(`the focus left the ${attr} group: ${JSON.stringify(await focused(app))}`);
    await press(app, now < index ? Key.ARROW_RIGHT : Key.ARROW_LEFT);
  }
  throw new Error(`${max} arrow presses did not reach ${attr}=${index}; the focus is on ${JSON.stringify(await focused(app))}`);
}

/** Fails unless `ring` (from `focusRing`) is one a person can see: drawn, at least 2 px, not transparent. */
export function assertRing(ring, what = 'the focus ring') {
  if (ring.style === 'none' || !(ring.width >= 2) || /rgba\(.*,\s*0\)$/.test(ring.color)) {
    throw new Error(`${what} is not drawn: ${JSON.stringify(ring)}`);
  }
}
