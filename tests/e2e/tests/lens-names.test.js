// Lens presets that say what is stored, in the real window: a lens typed in
// "Single Lens" and saved on "Apply to All", and a lens stored without a lens
// name (as older versions saved them), used in the frame selector and
// written into the photos by the real exiftool, with the usage keyed as the
// lists key those presets.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome } from '../lib/app.js';
import { makeJpegs, startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';
import { readJson, readTags, waitForCompletion } from '../lib/review.js';
import { CAMERA, FILM } from '../lib/lenses.js';

const dataDir = (home) => path.join(home, 'Library', 'Application Support', 'Kelvra');
const presetsDir = (home) => path.join(dataDir(home), 'presets');

describe('lens names from the presets to the photos', () => {
  let app;
  let home;
  let photos;

  const js = (body, ...args) => app.driver.executeScript(body, ...args);
  // Panes slide in when a step changes: a pointer aimed at a button that is
  // still moving may land beside it, so clicks wait for the slides to end.
  const still = () => until('the screen to settle', () => js(
    "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);"));
  const clickCss = async (selector) => {
    await still();
    await (await app.driver.findElement(By.css(selector))).click();
  };
  const clickXpath = async (xpath) => {
    await still();
    await (await app.driver.findElement(By.xpath(xpath))).click();
  };
  const buttonText = (text) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;
  const enabled = (selector) => until(`${selector} enabled`, () => js(
    'const b = document.querySelector(arguments[0]); return !!b && !b.disabled;', selector));
  const texts = (selector) => js('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);

  before(async () => {
    home = makeHome();
    const dir = path.join(home, 'batch');
    photos = makeJpegs(dir, 2);
    // A lens preset stored with an empty lens name.
    fs.mkdirSync(presetsDir(home), { recursive: true });
    fs.writeFileSync(path.join(presetsDir(home), 'lens_My_Nikkor.txt'),
      'Preset Name: My Nikkor\nLens Name: \nManufacturer: Nikon\nFocal Length Min: 50\nAperture Max: 2\n' +
      'Created: 2026-01-01 10:00:00\nModified: 2026-01-01 10:00:00\n');
    const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, output_dir: path.join(dir, 'out') });
    app = await startRecorded({ home, args: ['-m', manifest] });
    const now = new Date().toISOString();
    await app.invoke('save_film_preset', { preset: { ...FILM, created: now, modified: now } });
    await app.invoke('save_camera_preset', { preset: { ...CAMERA, created: now, modified: now } });
    // The workflow, film and camera steps, through the window's pointer.
    await waitForElement(app, '#method-button-manual');
    await clickCss('#method-button-manual');
    await waitForElement(app, '#film-preset-grid .preset-card');
    await clickCss('#film-preset-grid .preset-card');
    await enabled('#film-continue-button');
    await clickCss('#film-continue-button');
    await waitForElement(app, '#camera-preset-grid .preset-card');
    await clickCss('#camera-preset-grid .preset-card');
    await enabled('#camera-continue-button');
    await clickCss('#camera-continue-button');
    await waitForElement(app, '#lenses-step-root');
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('"Single Lens" lists the stored lens by its name and saves a typed lens under its naming text', async () => {
    await clickXpath("//button[.//span[@class='lenses-mode-card__title' and text()='Single Lens']]");
    await until('the stored lens in the sidebar', async () => (await texts('.lenses-sidebar .preset-card-title')).includes('My Nikkor'));
    await (await app.driver.findElement(By.css('input[name="manufacturer"]'))).sendKeys('Zeiss');
    await (await app.driver.findElement(By.css('input[name="focalMin"]'))).sendKeys('50');
    await (await app.driver.findElement(By.css('input[name="apertureMax"]'))).sendKeys('1.8');
    await (await app.driver.findElement(By.css('input[name="lensNameText"]'))).sendKeys('Zeiss Planar');
    await clickXpath(buttonText('Apply to All 2 Frames →'));
    await waitForElement(app, '#review-step-root');
    const file = path.join(presetsDir(home), 'lens_Zeiss_Planar.txt');
    const text = await until('the saved preset', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8'));
    assert.match(text, /^Preset Name: Zeiss Planar$/m);
    assert.match(text, /^Lens Name: Zeiss Planar$/m);
  });

  test('the frame selector offers each stored lens once, by its name, and the photos carry it', async () => {
    await clickCss('#review-back-button');
    await waitForElement(app, '#lenses-step-root');
    await clickXpath("//button[contains(@class,'lenses-mode-button')][text()='Multiple Lenses']");
    await waitForElement(app, '.lens-panel');
    assert.deepEqual(await texts('.lens-panel__name'), ['Zeiss Planar']);
    await clickXpath(buttonText('My Lenses'));
    // The lens saved a moment ago is in the list already: only the other is offered.
    await until('the drawer', async () => (await texts('.lens-drawer__name')).length > 0);
    assert.deepEqual(await texts('.lens-drawer__name'), ['My Nikkor']);
    await app.screenshot('lens-names-drawer');
    await clickXpath("//div[contains(@class,'lens-drawer__row')][.//div[text()='My Nikkor']]");
    await until('the lens list', async () => (await texts('.lens-panel__name')).join() === 'Zeiss Planar,My Nikkor');
    await clickXpath(buttonText('My Lenses'));
    await clickXpath("//div[contains(@class,'lens-panel__item')][.//div[@class='lens-panel__name' and text()='My Nikkor']]");
    await clickCss('[data-frame-index="0"]');
    await until('frame 1 assigned', async () => (await js(
      "return document.querySelector('[data-frame-index=\"0\"] .filmstrip-frame__lens-name')?.textContent;")) === 'Nikon');
    await clickXpath(buttonText('Continue →'));
    await waitForElement(app, '#review-apply-button');
    await clickCss('#review-apply-button');
    await waitForCompletion(app);

    assert.deepEqual(readTags(photos, ['LensModel']).map((t) => t.LensModel), ['My Nikkor 50mm ƒ/2', 'Zeiss Planar 50mm ƒ/1.8']);
    // The keys the lists give the two presets (their lens name, else their name).
    const usage = await until('usage.json', () => {
      const f = path.join(dataDir(home), 'usage.json');
      return fs.existsSync(f) && readJson(f);
    });
    const keys = ['my nikkor|50||2', 'zeiss planar|50||1.8'];
    assert.deepEqual(Object.keys(usage.usage.lens).sort(), keys);
    assert.deepEqual(Object.keys(usage.camera_lens['mamiya|rb67|']).sort(), keys);
  });
});
