// Every screen at the window's own sizes: its smallest, 900 × 700, and the
// size it opens at, 1000 × 800. Each screen is shown at both, a screenshot of
// each goes to out/ (named "<screen>-<w>x<h>"), and each is checked for what
// a person would find wrong there: a pane that scrolls sideways, the build
// stamp lying over a control, a button without a name for assistive
// technology to say, and the screen's own demands (a card that can't be
// scrolled to whole, chip groups that don't stack, work going on out of
// sight, the way out below the fold).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { writeSession } from '../lib/accounts.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';
import { bridgeCalls, camera, film, lens } from '../lib/bridge.js';
import { CAMERA, FILM } from '../lib/lenses.js';
import { click, clickButton, clickText } from '../lib/pointer.js';
import { holdingExifTool } from '../lib/review.js';
import { startService } from '../lib/service.js';

const SIZES = [[900, 700], [1000, 800]];

// Sets the window's size and waits until the page has laid itself out at it
// (and any transition of the step has ended).
async function resize(app, [width, height]) {
  const now = await app.driver.manage().window().getRect();
  if (now.width !== width || now.height !== height) await app.driver.manage().window().setRect({ width, height });
  await until(`the page at ${width} × ${height}`, () => app.driver.executeScript(
    'return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height));
  await app.run(`
    const still = () => !document.getAnimations().some((a) => a.playState === 'running'
      && a.effect?.getComputedTiming().endTime !== Infinity);
    const wait = () => (still() ? requestAnimationFrame(() => done()) : requestAnimationFrame(wait));
    requestAnimationFrame(wait);`);
}

// What is wrong with the screen as it stands: panes that scroll sideways
// (the chip rows scroll sideways by design), and controls the build stamp
// lies over. Each fault is a line naming the element.
function layoutFaults(app) {
  return app.driver.executeScript(`
    const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase()
      + (el.classList.length ? '.' + [...el.classList].join('.') : '')
      + (el.textContent.trim() ? ' "' + el.textContent.trim().slice(0, 30) + '"' : '');
    const faults = [];
    const shown = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: true })
      && !el.closest('[inert]') && el.getClientRects().length > 0;
    for (const el of document.querySelectorAll('body *')) {
      if (!shown(el) || el.matches('.filter-group__scroller')) continue;
      const s = getComputedStyle(el);
      if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1) {
        faults.push('scrolls sideways by ' + (el.scrollWidth - el.clientWidth) + ': ' + name(el));
      }
    }
    if (document.scrollingElement.scrollWidth > innerWidth) faults.push('the page scrolls sideways');
    const stamp = document.getElementById('build-stamp')?.getBoundingClientRect();
    const controls = 'button, input, select, textarea, a[href], [role="button"], [role="option"], [tabindex]:not([tabindex="-1"])';
    // The part of a control that is drawn: its box within every clipping box around it.
    const drawn = (el) => {
      const r = el.getBoundingClientRect();
      let [left, top, right, bottom] = [r.left, r.top, r.right, r.bottom];
      for (let p = el.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const b = p.getBoundingClientRect();
        [left, top, right, bottom] = [Math.max(left, b.left), Math.max(top, b.top), Math.min(right, b.right), Math.min(bottom, b.bottom)];
      }
      return { left, top, right, bottom };
    };
    for (const c of stamp ? document.querySelectorAll(controls) : []) {
      if (!shown(c)) continue;
      const r = drawn(c);
      if (r.left < stamp.right && r.right > stamp.left && r.top < stamp.bottom && r.bottom > stamp.top) {
        faults.push('the build stamp covers ' + name(c));
      }
    }
    return faults;`);
}

// The buttons (and tabs, options, links) shown that have no accessible name,
// or one without a letter or digit ("▶"), as the accessibility tree gives it.
async function unnamedControls(app) {
  const controls = await app.driver.executeScript(`
    return [...document.querySelectorAll('button, [role="button"], [role="tab"], [role="option"], a[href]')]
      .filter((el) => el.checkVisibility({ visibilityProperty: true }) && !el.closest('[inert]'));`);
  const faults = [];
  for (const c of controls) {
    const label = await c.getAccessibleName();
    if (!/[\p{L}\p{N}]/u.test(label)) {
      faults.push(`no name${label ? ` but "${label}"` : ''}: ${await c.getAttribute('outerHTML').then((h) => h.slice(0, 90))}`);
    }
  }
  return faults;
}

// A fault when part of `selector`'s box lies outside the viewport or
// outside its scrolling ancestors' visible boxes.
async function outOfSight(app, selector, what) {
  const [above, below] = await app.driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    if (!el) throw new Error('no element ' + arguments[0]);
    const r = el.getBoundingClientRect();
    let top = 0;
    let bottom = innerHeight;
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      top = Math.max(top, b.top);
      bottom = Math.min(bottom, b.bottom);
    }
    return [Math.max(0, Math.round(top - r.top)), Math.max(0, Math.round(r.bottom - bottom))];`, selector);
  return above || below ? [`${what} is ${above} px above and ${below} px below the view`] : [];
}

// Shows the screen at each size: screenshot, then the common checks and the
// screen's own (`check(size)`, which may return faults of its own).
async function atEverySize(app, screen, check = async () => []) {
  const faults = [...await unnamedControls(app)];
  for (const size of SIZES) {
    await resize(app, size);
    await app.screenshot(`${screen}-${size[0]}x${size[1]}`);
    for (const f of [...await layoutFaults(app), ...await check(size)]) faults.push(`${size.join('×')}: ${f}`);
  }
  return faults;
}

describe('the batch wizard at the window\'s sizes', () => {
  let app;
  let home;
  let standIn;

  before(async () => {
    home = makeHome();
    const dir = path.join(home, 'Roll');
    const photos = makeJpegs(dir, 6);
    standIn = holdingExifTool(home, photos[2]);
    const now = new Date().toISOString();
    bridgeCalls(home, [
      ['save_film_preset', { preset: { ...FILM, created: now, modified: now } }],
      ['save_camera_preset', { preset: { ...CAMERA, created: now, modified: now } }],
      ['save_lens_preset', { preset: lens({ lens_name: 'Sekor 90mm f/3.8', manufacturer: 'Mamiya', focal_min: '90', aperture_max: '3.8' }) }],
    ]);
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest], env: { PATH: `${standIn.dir}:${process.env.PATH}` } });
    await waitForElement(app, '#method-step', 120000);
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the workflow step', async () => {
    assert.deepEqual(await atEverySize(app, 'method-step'), []);
  });

  test('the film step', async () => {
    await click(app, '#method-button-manual');
    await waitForElement(app, '#film-preset-grid .preset-card');
    await click(app, '#film-preset-grid .preset-card');
    assert.deepEqual(await atEverySize(app, 'film-step'), []);
  });

  test('the camera step: its form fits its pane', async () => {
    await click(app, '#film-continue-button');
    await waitForElement(app, '#camera-preset-grid .preset-card');
    await click(app, '#camera-preset-grid .preset-card');
    assert.deepEqual(await atEverySize(app, 'camera-step'), []);
  });

  test('the lenses step', async () => {
    await click(app, '#camera-continue-button');
    await waitForElement(app, '#lenses-step-root');
    assert.deepEqual(await atEverySize(app, 'lenses-step'), []);
  });

  test('the frame selector: the build stamp leaves "Continue →" free', async () => {
    await clickText(app, 'Multiple Lenses', '.lenses-mode-card__title');
    await waitForElement(app, '[data-frame-index]');
    await clickButton(app, 'My Lenses');
    await waitForElement(app, '.lens-drawer__name');
    assert.deepEqual(await atEverySize(app, 'frame-selector-drawer'), []);
    await clickText(app, 'Sekor 90mm f/3.8', '.lens-drawer__name');
    await click(app, '.lens-drawer__close');
    assert.deepEqual(await atEverySize(app, 'frame-selector'), []);
  });

  test('the review and its Assign Dates screen', async () => {
    await clickButton(app, 'Continue →');
    await waitForElement(app, '#review-apply-button');
    assert.deepEqual(await atEverySize(app, 'review'), []);
    await click(app, '[data-mode="per_frame"]');
    await click(app, '#review-assign-dates');
    await waitForElement(app, '#frame-dates-root');
    assert.deepEqual(await atEverySize(app, 'review-assign-dates'), []);
    await click(app, '#frame-dates-done');
    await waitForElement(app, '#review-apply-button');
  });

  test('the review while the run goes: its progress box is in sight', async () => {
    await click(app, '#review-apply-button');
    await standIn.waitUntilHeld();
    await waitForElement(app, '#review-progress-indicator');
    const faults = await atEverySize(app, 'review-running', () => outOfSight(app, '#review-progress-indicator', 'the progress box'));
    standIn.release();
    assert.deepEqual(faults, []);
  });

  test('the completion panel: "Return to Lightroom" in sight without scrolling', async () => {
    await waitForElement(app, '#review-success-container', 180000);
    assert.deepEqual(await atEverySize(app, 'review-complete', () => outOfSight(app, '#review-return-button', '"Return to Lightroom"')), []);
  });
});

describe('the managers at the window\'s sizes', () => {
  const KINDS = [
    ['camera', (i) => ['save_camera_preset', { preset: camera({ manufacturer: 'Nikon', model: `F${i}`, film_format: i % 2 ? '35mm' : 'medium_format' }) }]],
    ['film', (i) => ['save_film_preset', { preset: film({ manufacturer: 'Kodak', film_name: `Stock ${i}`, iso: '400',
      film_stock_type: i % 2 ? 'Colour Negative (C-41)' : 'Black & White' }) }]],
    ['lens', (i) => ['save_lens_preset', { preset: lens({ lens_name: `Lens ${i}`, focal_min: String(20 + i * 10), aperture_max: '2' }) }]],
  ];
  for (const [mode, save] of KINDS) {
    test(`the ${mode} manager: its chip groups stack at 900 wide, side by side above`, async () => {
      const home = makeHome();
      bridgeCalls(home, Array.from({ length: 6 }, (_, i) => save(i + 1)));
      const dir = path.join(home, 'Batch');
      const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1), mode });
      const app = await startRecorded({ home, args: ['-m', manifest] });
      try {
        await waitForElement(app, '.manage-section [data-preset-card]', 120000);
        const faults = await atEverySize(app, `manager-${mode}`, async ([width]) => {
          const wrappers = await app.driver.executeScript(`
            const row = document.querySelector('.manage-controls .filter-groups-row').getBoundingClientRect();
            return [...document.querySelectorAll('.manage-controls .filter-group-wrapper')].map((w) => {
              const r = w.getBoundingClientRect();
              return { full: Math.abs(r.width - row.width) < 1, top: Math.round(r.top) };
            });`);
          if (wrappers.length < 2) return [];
          const stacked = wrappers.every((w) => w.full) && new Set(wrappers.map((w) => w.top)).size === wrappers.length;
          const beside = new Set(wrappers.map((w) => w.top)).size === 1;
          if (width <= 900 && !stacked) return ['the chip groups do not stack'];
          if (width > 900 && !beside) return ['the chip groups do not stand side by side'];
          return [];
        });
        assert.deepEqual(faults, []);
      } finally {
        await app.stop();
      }
    });
  }
});

describe('the other screens at the window\'s sizes', () => {
  test('the waiting screen', async () => {
    const app = await startRecorded({ home: makeHome() });
    try {
      await waitForElement(app, '#waiting-screen', 120000);
      assert.deepEqual(await atEverySize(app, 'waiting'), []);
    } finally {
      await app.stop();
    }
  });

  test('the settings screen, each tab', async () => {
    const home = makeHome();
    const dir = path.join(home, 'Batch');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: [], mode: 'settings' });
    const app = await startRecorded({ home, args: ['-m', manifest] });
    try {
      await waitForElement(app, '#settings-root', 120000);
      const tabs = await app.driver.executeScript(
        "return [...document.querySelectorAll('.settings-tabs [data-tab]')].map((t) => t.dataset.tab);");
      const faults = [];
      for (const tab of tabs) {
        await click(app, `.settings-tabs [data-tab="${tab}"]`);
        faults.push(...await atEverySize(app, `settings-${tab}`));
      }
      assert.deepEqual(faults, []);
    } finally {
      await app.stop();
    }
  });

  test('the sign-in screen with the update notice: each card whole within reach', async () => {
    const svc = await startService();
    svc.setUpdateReply({
      success: true, update_available: true, channel: 'stable',
      latest: { version: '0.2.0', released_at: '2025-03-05T10:00:00Z', notes: 'Faster previews.', notes_url: null,
        download_url: `${svc.base}/dl/Kelvra-0.2.0.dmg`, filename: 'Kelvra-0.2.0.dmg', size: 1000, sha256: '00'.repeat(32) },
    });
    svc.addAccount('ann@example.com', 'correct horse', 'Ann', 'Lee');
    const home = makeHome();
    const token = svc.issueToken('ann@example.com', 'device-of-this-computer');
    writeSession(home, { token, deviceId: 'device-of-this-computer', email: 'ann@example.com' });
    const dir = path.join(home, 'Batch');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos: makeJpegs(dir, 1) });
    const app = await startRecorded({ home, args: ['-m', manifest], env: { KELVRA_API_BASE: svc.base } });
    // The card can be scrolled to whole: from its top with the box at its
    // top, to its bottom with the box at its bottom.
    const cardWhole = async () => {
      const [top, bottom] = await app.driver.executeScript(`
        const box = document.getElementById('signin-root');
        const card = box.querySelector('.signin-card');
        box.scrollTop = 0;
        const top = card.getBoundingClientRect().top - box.getBoundingClientRect().top;
        box.scrollTop = box.scrollHeight;
        const bottom = box.getBoundingClientRect().bottom - card.getBoundingClientRect().bottom;
        box.scrollTop = 0;
        return [Math.round(top), Math.round(bottom)];`);
      const faults = [];
      if (top < 0) faults.push(`the card's top ${-top} px can't be scrolled to`);
      if (bottom < 0) faults.push(`the card's bottom ${-bottom} px can't be scrolled to`);
      return faults;
    };
    try {
      await waitForElement(app, '#method-step', 120000);
      svc.revokeToken(token);
      // The window gaining focus finds the session ended and sends the user
      // to sign in; the window of a virtual display never gains it the way a
      // desktop's does. The page listens once its start-up check is done, so
      // it is told again until it has heard.
      await until('the sign-in screen', () => app.driver.executeScript(`
        window.dispatchEvent(new Event('focus'));
        return !!document.querySelector('#signin-root');`), 120000, 500);
      await waitForElement(app, '.update-banner', 120000);
      const faults = await atEverySize(app, 'signin', cardWhole);
      await clickButton(app, 'Create an account');
      await waitForElement(app, 'input[name=confirmation]');
      faults.push(...await atEverySize(app, 'signin-register', cardWhole));
      assert.deepEqual(faults, []);
    } finally {
      await app.stop();
      await svc.stop();
    }
  });
});

