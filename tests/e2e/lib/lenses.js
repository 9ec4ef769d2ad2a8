// The way to the lenses step in the real window: a batch of test photos,
// one stored film and one camera preset, the film and camera steps passed
// with those presets.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { click, until, waitForElement } from './batch.js';

import { clickText, typeInto } from './pointer.js';

export { clickText, typeInto };

// Photos of several kinds in `dir`: `spec` lists [name, kind] with kind
// "jpeg" (w x h given), "tiff", or "junk" (bytes no decoder reads).
export function makePhotos(dir, spec) {
  fs.mkdirSync(dir, { recursive: true });
  return spec.map(([name, kind, w = 300, h = 200]) => {
    const file = path.join(dir, name);
    if (kind === 'junk') {
      fs.writeFileSync(file, Buffer.from('this is not an image file at all\n'.repeat(20)));
      return file;
    }
    // A grey ramp from left to right, so a thumbnail (and its inversion)
    // shows. Run inside the folder: bandjoin takes its inputs as one text
    // split at blanks, and the folder's name has blanks.
    const vips = (...args) => execFileSync('vips', args, { cwd: dir });
    const tmp = (t) => `${name}.${t}.v`;
    vips('xyz', tmp('xy'), String(w), String(h));
    vips('extract_band', tmp('xy'), tmp('x'), '0');
    vips('linear', tmp('x'), tmp('ramp'), String(200 / w), '30');
    vips('cast', tmp('ramp'), tmp('u'), 'uchar');
    vips('bandjoin', `${tmp('u')} ${tmp('u')} ${tmp('u')}`, name);
    for (const t of ['xy', 'x', 'ramp', 'u']) fs.rmSync(path.join(dir, tmp(t)));
    return file;
  });
}

export const FILM = {
  id: '', name: 'Kodak Portra 400', manufacturer: 'Kodak', film_name: 'Portra', film_stock_type: null,
  iso: '400', format: 'medium_format', icon: null,
};
export const CAMERA = {
  id: '', name: 'Mamiya RB67', manufacturer: 'Mamiya', model: 'RB67', serial: '', film_format: 'medium_format',
  supported_frame_sizes: [], interchangeable_backs: false,
};

export async function saveLensPresets(app, presets) {
  const now = new Date().toISOString();
  const out = [];
  for (const p of presets) {
    out.push(await app.invoke('save_lens_preset', {
      preset: {
        id: '', name: p.lens_name, manufacturer: null, model: null, focal_max: null, aperture_min: null,
        lens_serial: null, icon: null, created: now, modified: now, ...p,
      },
    }));
  }
  return out;
}

// From the workflow step to the lenses step.
export async function toLensesStep(app, { film = FILM, camera = CAMERA } = {}) {
  const now = new Date().toISOString();
  await app.invoke('save_film_preset', { preset: { ...film, created: now, modified: now } });
  await app.invoke('save_camera_preset', { preset: { ...camera, created: now, modified: now } });
  await waitForElement(app, '#method-button-manual');
  await click(app, '#method-button-manual');
  await waitForElement(app, '#film-preset-grid .preset-card');
  await click(app, '#film-preset-grid .preset-card');
  await until('film continue', () => app.driver.executeScript(
    "const b = document.querySelector('#film-continue-button'); return b && !b.disabled;"));
  await click(app, '#film-continue-button');
  await waitForElement(app, '#camera-preset-grid .preset-card');
  await click(app, '#camera-preset-grid .preset-card');
  await until('camera continue', () => app.driver.executeScript(
    "const b = document.querySelector('#camera-continue-button'); return b && !b.disabled;"));
  await click(app, '#camera-continue-button');
  await waitForElement(app, '#lenses-step-root');
}

// From the workflow step to a filled "Single Lens" form: the film and camera
// steps with a 35mm Kodak Portra 400 and a Canon AE-1, then a Zeiss 50mm
// f/1.8 typed in. "Apply to All N Frames →" is the caller's to click.
export async function toSingleLensForm(app) {
  await toLensesStep(app, {
    film: { ...FILM, name: 'Kodak Portra 400', format: '35mm', film_stock_type: 'Colour Negative (C-41)' },
    camera: { ...CAMERA, name: 'Canon AE-1', manufacturer: 'Canon', model: 'AE-1', film_format: '35mm' },
  });
  await clickText(app, 'Single Lens', '.lenses-mode-card__title');
  await waitForElement(app, 'input[name="manufacturer"]');
  await typeInto(app, 'input[name="manufacturer"]', 'Zeiss');
  await typeInto(app, 'input[name="focalMin"]', '50');
  await typeInto(app, 'input[name="apertureMax"]', '1.8');
}
