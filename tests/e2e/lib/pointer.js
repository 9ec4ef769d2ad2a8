// Acting on the page as a person does: WebDriver's element click and its
// actions API (pointer and keys). An element click scrolls the element into
// view and presses the mouse at the centre of its visible part; when
// something else lies at that point (an overlay, another control, an
// ancestor that clips it) the click fails with "element click intercepted"
// instead of reaching a control that no pointer can reach. It moves the
// focus as a press does. Text goes in key by key into the focused field.
//
// A DOM `el.click()` or a dispatched event tests the handler, not the
// screen; a test uses one only where no person could act otherwise, and
// says why beside it.
import { By, Key } from 'selenium-webdriver';

// `ms` bounds a hang, never a speed.
function waitFor(app, what, find, ms = 60000) {
  return app.driver.wait(async () => (await find()) ?? false, ms, `timed out waiting for ${what}`, 50);
}

/**
 * The first element matching `selector` (inside `scope`) whose text, trimmed,
 * is `text` (any text when `text` is undefined), or null. The stylesheet may
 * show a text in capitals: the text compared is the one written.
 */
export function findElement(app, selector, text, scope = 'body') {
  return app.driver.executeScript(`
    const root = document.querySelector(arguments[2]);
    if (!root) return null;
    return [...root.querySelectorAll(arguments[0])]
      .find((e) => arguments[1] === undefined || e.textContent.trim() === arguments[1]) ?? null;`,
  selector, text, scope);
}

/**
 * Gets `el` ready for the pointer as a person's eye does: when the page has
 * not laid it out because it lies in content out of view
 * (`content-visibility: auto`, where WebDriver finds no box to scroll to),
 * or a pane cuts part of it off, it is scrolled into view, as a person
 * scrolls to a card; and the pointer
 * waits while `el` or a box around it is still moving in (a step's entry
 * animation), as a person waits for the screen to come to rest. A click
 * computed on a moving target lands beside it.
 */
async function settle(app, el) {
  await app.run(`
    const el = arguments[0];
    let skipper = null;
    for (let p = el; p && !skipper; p = p.parentElement) {
      if (getComputedStyle(p).contentVisibility === 'auto') skipper = p;
    }
    // What the page skips is decided when it renders, a frame or more after
    // a scroll: a card is brought into view first (no scroll when it is in
    // view already), then looked at once the page has rendered.
    if (skipper) skipper.scrollIntoView({ block: 'nearest' });
    // A control cut off by the pane it scrolls in is scrolled to in full,
    // as a person does: WebDriver scrolls only what the window cuts off.
    const r = el.getBoundingClientRect();
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      if (r.top < b.top || r.bottom > b.bottom || r.left < b.left || r.right > b.right) {
        el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        break;
      }
    }
    // Anything else that is not shown is WebDriver's to refuse.
    const unlaid = () => skipper !== null && !el.checkVisibility({ contentVisibilityAuto: true });
    const moving = () => document.getAnimations().some((a) => a.playState === 'running'
      && a.effect?.target instanceof Element && a.effect.target.contains(el)
      && a.effect.getComputedTiming().endTime !== Infinity);
    const wait = () => (unlaid() || moving() ? requestAnimationFrame(wait) : done());
    requestAnimationFrame(() => requestAnimationFrame(wait));`, el);
}

/** Clicks a WebElement with the pointer. */
export async function clickElement(app, el) {
  await settle(app, el);
  await el.click();
}

/** Clicks the first element matching `selector` with the pointer. */
export async function click(app, selector) {
  await clickElement(app, await app.driver.findElement(By.css(selector)));
}

/** Clicks the first element matching `selector` whose text is `text`. */
export async function clickText(app, text, selector = 'button') {
  const el = await findElement(app, selector, text);
  if (!el) throw new Error(`nothing reads ${JSON.stringify(text)} (${selector})`);
  await clickElement(app, el);
}

/** Waits for a button (or tab) reading `text` inside `scope`, then clicks it. */
export async function clickButton(app, text, scope = 'body') {
  const el = await waitFor(app, `a button "${text}" in ${scope}`, () => findElement(app, 'button', text, scope));
  await clickElement(app, el);
}

/**
 * Moves the pointer onto the centre of the first element matching `selector`
 * (or a WebElement). A pointer move does not scroll, as a click does: the
 * element is scrolled into view first, as a person turns the wheel.
 */
export async function hover(app, target) {
  const el = typeof target === 'string' ? await app.driver.findElement(By.css(target)) : target;
  await app.driver.executeScript('arguments[0].scrollIntoView({ block: "nearest" });', el);
  await settle(app, el);
  await app.driver.actions({ async: true }).move({ origin: el }).perform();
}

/**
 * Types `text` into the field matching `selector`: a click puts the focus in
 * it, the field is emptied with Ctrl+A and Backspace first (unless `clear` is
 * false), then each key goes in.
 */
export async function typeInto(app, selector, text, { clear = true } = {}) {
  const el = await app.driver.findElement(By.css(selector));
  // sendKeys focuses the field itself; WebDriver's clear() would set the
  // value without the input events the page listens to.
  if (clear) await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text) await el.sendKeys(text);
}

/** Presses keys where the focus is, as a person at the keyboard. */
export async function pressKeys(app, ...keys) {
  let actions = app.driver.actions({ async: true });
  for (const k of keys) actions = actions.keyDown(k).keyUp(k);
  await actions.perform();
}

/**
 * Types the date `iso` ("2024-05-03") into a date field as a person does:
 * a click on it, the text it held selected, then month, day and year with
 * "/" between them (the order of the tests' "C" locale). The date the field
 * took is checked, so a locale with another order fails here, not later.
 */
export async function typeDate(app, selector, iso) {
  const el = await app.driver.findElement(By.css(selector));
  await settle(app, el);
  const [y, m, d] = iso.split('-');
  await app.driver.actions({ async: true }).move({ origin: el }).click().perform();
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(`${m}/${d}/${y}`).perform();
  const value = await el.getAttribute('data-date');
  if (value !== iso) throw new Error(`typing ${iso} into ${selector} gave ${JSON.stringify(value)}`);
}
