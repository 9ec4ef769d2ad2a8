// Helpers for the review step: get a loaded batch to the review, set the
// date field as a user would, and read photo tags back with the real exiftool.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeJpegs, until, waitForElement, writeManifest } from './batch.js';

export const FILM = {
  manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: '35mm', film_stock_type: 'Colour Negative (C-41)',
};
export const CAMERA = { manufacturer: 'Canon', model: 'AE-1', serial: '' };
export const ZEISS = {
  name: 'Zeiss', lensName: 'Zeiss', manufacturer: 'Zeiss', model: 'Zeiss', focalMin: '50', focalMax: '50',
  focalLength: '50', focalLengthMin: '50', focalLengthMax: '50', apertureMax: '1.8', apertureMin: '', maxAperture: '1.8',
  lensSerial: '',
};
export const singleLens = (lens) => ({ mode: 'single', singleLens: lens, availableLenses: [], lensAssignments: {} });

// The earlier steps hand their results to the root; the test route of the
// page does the same when the app runs under automation.
// `fromStep` is the step the wizard shows first: the workflow step after a
// load, the lenses step after "← Back".
export async function enterReview(app, { film = FILM, camera = CAMERA, lenses = singleLens(ZEISS), fromStep = '#method-step' } = {}) {
  await waitForElement(app, fromStep, 120000);
  await app.driver.executeScript('window.__KELVRA_TEST__.enterReview(arguments[0], arguments[1], arguments[2]);',
    film, camera, lenses);
  await waitForElement(app, '#review-apply-button');
}


export function waitForCompletion(app, ms = 180000) {
  return waitForElement(app, '#review-success-container', ms);
}

// Tags as exiftool reads them, one object per file (numbers as exiftool prints them).
export function readTags(files, tags) {
  const out = execFileSync('exiftool', ['-j', '-n', ...tags.map((t) => `-${t}`), ...files], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return JSON.parse(out);
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

export function waitForFile(file, ms = 60000) {
  return until(`${file} to exist`, () => fs.existsSync(file), ms);
}

export function waitForGone(file, ms = 60000) {
  return until(`${file} to be gone`, () => !fs.existsSync(file), ms);
}

// A folder with an `exiftool` that passes its batch input on to the real one
// but stops at the line naming `photo` (the photo of a write) until
// `release()` is called: the write of that photo is then surely in flight,
// whatever the machine's speed. Put `dir` first on PATH.
export function holdingExifTool(home, photo) {
  const dir = path.join(home, 'holding-bin');
  const held = path.join(home, 'held');
  const go = path.join(home, 'release');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'exiftool'), `#!/bin/sh
while IFS= read -r line; do
  if [ "$line" = '${fs.realpathSync(photo)}' ]; then
    : > '${held}'
    while [ ! -e '${go}' ]; do sleep 0.1; done
  fi
  printf '%s\\n' "$line"
done | /usr/bin/exiftool "$@"
`);
  fs.chmodSync(path.join(dir, 'exiftool'), 0o755);
  return {
    dir,
    waitUntilHeld: (ms = 120000) => until(`the write of ${path.basename(photo)} in flight`, () => fs.existsSync(held), ms),
    release: () => fs.writeFileSync(go, ''),
  };
}

// A batch of `count` scans in `home`/roll whose photo at `heldAt` is named
// "hold.jpg" and held in flight by `standIn` (holdingExifTool), with a lock
// file and the results going to roll/out. `later`: the photos after the held
// one with their bytes, which a stop leaves as they are.
export function heldBatch(home, count, heldAt) {
  const dir = path.join(home, 'roll');
  const photos = makeJpegs(dir, count);
  const hold = path.join(dir, 'hold.jpg');
  fs.renameSync(photos[heldAt], hold);
  photos[heldAt] = hold;
  const later = photos.slice(heldAt + 1).map((p) => [p, fs.readFileSync(p)]);
  const standIn = holdingExifTool(home, hold);
  const lock = path.join(dir, 'helper.lock');
  const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, lockFile: lock, output_dir: path.join(dir, 'out') });
  return { dir, photos, hold, later, standIn, lock, manifest, results: path.join(dir, 'out', 'results.json'),
    env: { PATH: `${standIn.dir}:${process.env.PATH}` } };
}
