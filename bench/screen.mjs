// Reads the pixels on the screen while a bench runs: Xvfb keeps its screen
// in a file (-fbdir, an XWD image that the server writes into as it draws),
// so a region can be read every few milliseconds without asking the app or
// the driver. A worker thread samples a region and notes the time of every
// change; the bench then asks when the region first looked as it finally did.
//
// Needs the bench run under tests/e2e/lib/with-xvfb.sh with KELVRA_XVFB_FBDIR
// set (the benches' .sh scripts do that).
import fs from 'node:fs';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

export function screenFile() {
  const dir = process.env.KELVRA_XVFB_FBDIR;
  if (!dir) throw new Error('KELVRA_XVFB_FBDIR is not set: run the bench through its .sh script');
  return path.join(dir, 'Xvfb_screen0');
}

/** The layout of the XWD image: where its pixels start, and their size. */
export function screenLayout(file = screenFile()) {
  const fd = fs.openSync(file, 'r');
  try {
    const h = Buffer.alloc(100);
    fs.readSync(fd, h, 0, 100, 0);
    const headerSize = h.readUInt32BE(0);
    const width = h.readUInt32BE(16);
    const height = h.readUInt32BE(20);
    const bitsPerPixel = h.readUInt32BE(44);
    const bytesPerLine = h.readUInt32BE(48);
    const colours = h.readUInt32BE(76);
    if (bitsPerPixel !== 32) throw new Error(`screen has ${bitsPerPixel} bits a pixel; 32 expected`);
    return { file, width, height, bytesPerLine, offset: headerSize + colours * 12 };
  } finally {
    fs.closeSync(fd);
  }
}

/** The whole screen's pixels, BGRX, one line after another. */
export function readPixels(layout) {
  const fd = fs.openSync(layout.file, 'r');
  try {
    const buf = Buffer.alloc(layout.bytesPerLine * layout.height);
    fs.readSync(fd, buf, 0, buf.length, layout.offset);
    return buf;
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * Where the page's viewport lies on the screen: the page draws a square of
 * an odd colour at its top left corner, and the screen is searched for it.
 */
export async function findViewport(app, layout) {
  await app.driver.executeScript(`
    const d = document.createElement('div');
    d.id = '__bench_marker';
    d.style.cssText = '${MARKER_CSS};z-index:2147483647';
    document.body.appendChild(d);`);
  try {
    return await findMarker(layout);
  } finally {
    await app.driver.executeScript("document.getElementById('__bench_marker')?.remove();");
  }
}

/** The marker findViewport puts at a page's top left corner, as CSS: a page of a bench's own may draw it itself. */
export const MARKER_CSS = 'position:fixed;left:0;top:0;width:24px;height:24px;background:rgb(3,251,7)';

/** Where the marker shows on the screen, once it does. */
export async function findMarker(layout) {
  // A bound on a hang; a busy machine may take long to draw it.
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    const px = readPixels(layout);
    for (let y = 0; y < layout.height; y += 1) {
      for (let x = 0; x < layout.width; x += 1) {
        const o = y * layout.bytesPerLine + x * 4; // BGRX
        if (px[o] === 7 && px[o + 1] === 251 && px[o + 2] === 3) return { x, y };
      }
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the page marker did not show on the screen');
}

const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const crypto = require('node:crypto');
const { file, offset, bytesPerLine, x, y, w, h, everyMs } = workerData;
const fd = fs.openSync(file, 'r');
const row = w * 4;
const buf = Buffer.alloc(row * h);
const pause = new Int32Array(new SharedArrayBuffer(4));
let changes = [];
let last = null;
let running = true;
parentPort.on('message', (m) => {
  if (m === 'take') { parentPort.postMessage(changes); changes = []; }
  if (m === 'stop') running = false;
});
function sample() {
  for (let i = 0; i < h; i += 1) fs.readSync(fd, buf, i * row, row, offset + (y + i) * bytesPerLine + x * 4);
  const t = performance.timeOrigin + performance.now();
  const hash = crypto.createHash('sha1').update(buf).digest('hex');
  if (hash !== last) { changes.push({ t, hash }); last = hash; }
}
function loop() {
  if (!running) { fs.closeSync(fd); process.exit(0); }
  sample();
  Atomics.wait(pause, 0, 0, everyMs);
  setImmediate(loop);
}
loop();
`;

/**
 * Samples a region of the screen (page pixels, offset by the viewport's
 * place) every `everyMs`; `take()` returns the changes since the last take,
 * each {t: wall-clock ms, hash}.
 */
export function watchRegion(layout, viewport, rect, everyMs = 2) {
  const x = Math.max(0, Math.round(viewport.x + rect.x));
  const y = Math.max(0, Math.round(viewport.y + rect.y));
  const w = Math.min(layout.width - x, Math.round(rect.width));
  const h = Math.min(layout.height - y, Math.round(rect.height));
  if (w <= 0 || h <= 0) throw new Error(`the region ${JSON.stringify(rect)} is not on the screen`);
  const worker = new Worker(WORKER, {
    eval: true,
    workerData: { file: layout.file, offset: layout.offset, bytesPerLine: layout.bytesPerLine, x, y, w, h, everyMs },
  });
  return {
    take: () => new Promise((resolve) => {
      worker.once('message', resolve);
      worker.postMessage('take');
    }),
    stop: () => new Promise((resolve) => {
      worker.once('exit', resolve);
      worker.postMessage('stop');
    }),
  };
}

/** The time at which the region came to show what it showed at the end: its last change. */
export function timeToFinal(changes) {
  if (changes.length === 0) return null;
  return changes[changes.length - 1].t;
}
