// The frame selector's film strips as the window draws them, and what must
// hold of them for any roll at any width: rows that never overlap, every
// row's frames inside its band of frames, and frame widths that follow the
// frames' ratios. Everything is read from the page's layout; no figure of
// the strips' geometry is written down here.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { until } from './batch.js';

// Every drawn row of the strips: its box, its band of frames and each frame's
// box (as laid out: a frame under the pointer or with the focus rises a
// little) with its thumbnail's ratio (null while it has none) and whether it
// shows the placeholder of a photo without a preview. Null while the strips
// are not shown.
export function drawnStrips(app) {
  return app.driver.executeScript(`
    const box = document.querySelector('.filmstrip-rows');
    if (!box) return null;
    const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    return {
      box: rect(box),
      rows: [...box.querySelectorAll(':scope > .filmstrip-row')].map((row) => {
        const band = row.querySelector('.filmstrip-row__frames');
        const b = rect(band);
        return {
          label: row.querySelector('.filmstrip-row__edge--top span:nth-child(2)').textContent,
          box: rect(row),
          band: b,
          frames: [...band.querySelectorAll(':scope > [data-frame-index]')].map((f) => {
            const img = f.querySelector('img.filmstrip-frame__thumb');
            const left = b.left + band.clientLeft + f.offsetLeft;
            const top = b.top + band.clientTop + f.offsetTop;
            return {
              index: Number(f.dataset.frameIndex),
              left, right: left + f.offsetWidth, top, bottom: top + f.offsetHeight,
              width: f.offsetWidth,
              aspect: img && img.complete && img.naturalWidth > 0 ? img.naturalWidth / img.naturalHeight : null,
              missing: !!f.querySelector('.preview-missing'),
            };
          }),
        };
      }).sort((a, b) => a.box.top - b.box.top),
    };`);
}

// The strips once every drawn frame shows its thumbnail or the placeholder
// and two readings in a row agree: the rows move as thumbnails are measured.
export async function settledStrips(app) {
  const settled = (s) => s.rows.every((r) => r.frames.every((f) => f.aspect !== null || f.missing));
  let last = null;
  return until('the strips laid out', async () => {
    const now = await drawnStrips(app);
    const same = now && last && JSON.stringify(now) === JSON.stringify(last);
    last = now;
    return now && now.rows.length > 0 && settled(now) && same ? now : null;
  }, 120000, 100);
}

// Half a pixel either way: boxes stand at fractions of a pixel, and each
// frame's width is rounded on its own.
const SLACK = 0.5;

// A row's widths are its frames' ratios times one height, each rounded: the
// scales (pixels of width per unit of ratio) that every measured frame's
// width allows, as a range, or null where they have none in common.
function rowScale(row) {
  let low = -Infinity;
  let high = Infinity;
  for (const f of row.frames) {
    if (f.aspect === null) continue;
    low = Math.max(low, (f.width - SLACK) / f.aspect);
    high = Math.min(high, (f.width + SLACK) / f.aspect);
  }
  return low <= high ? { low, high } : null;
}

const fmt = (r) => `[${[r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * 10) / 10).join(', ')}]`;
const range = ({ low, high }) => `${low.toFixed(1)}–${high.toFixed(1)}`;

// What is wrong with the strips as drawn, each fault a line naming the row
// and frame:
// - a row out of the strips' box, or over the next one;
// - a row's band of frames out of the row, or without height;
// - a frame out of its band or over the frame before it (the rounding of the
//   row's widths aside). One frame alone in its row, at the smallest scale
//   of all, may be cut at the band's end: it is too wide for the strip;
// - widths that do not follow the frames' ratios;
// - rows that fall short of their band's end at different scales, or at a
//   smaller scale than a row that fills its band: a row stops short only
//   when held at the largest scale.
export function stripFaults(strips) {
  const faults = [];
  const { box } = strips;
  const rows = strips.rows.map((row) => ({
    ...row,
    name: `row "${row.label}"`,
    scale: rowScale(row),
    measured: row.frames.length > 0 && row.frames.every((f) => f.aspect !== null),
  }));
  const smallest = Math.min(...rows.filter((r) => r.scale).map((r) => r.scale.high));
  rows.forEach((row, k) => {
    const { band, name } = row;
    if (row.box.top < box.top - SLACK || row.box.bottom > box.bottom + SLACK) faults.push(`${name} ${fmt(row.box)} outside the strips' box ${fmt(box)}`);
    const next = rows[k + 1];
    if (next && row.box.bottom > next.box.top + SLACK) {
      faults.push(`${name} ${fmt(row.box)} overlaps ${next.name} ${fmt(next.box)} by ${Math.round(row.box.bottom - next.box.top)} px`);
    }
    if (band.left < row.box.left - SLACK || band.right > row.box.right + SLACK || band.top < row.box.top - SLACK || band.bottom > row.box.bottom + SLACK) {
      faults.push(`${name}: its band of frames ${fmt(band)} runs out of the row ${fmt(row.box)}`);
    }
    if (band.bottom - band.top < 1) faults.push(`${name}: its band of frames has no height`);
    const cut = row.frames.length === 1 && row.measured && row.scale && row.scale.low <= smallest;
    const end = band.right + row.frames.length * SLACK;
    row.frames.forEach((f, i) => {
      if (f.left < band.left - SLACK || (f.right > end && !cut) || f.top < band.top - SLACK || f.bottom > band.bottom + SLACK) {
        faults.push(`${name}: frame ${f.index + 1} ${fmt(f)} does not fit in the band ${fmt(band)}`);
      }
      const before = row.frames[i - 1];
      if (before && f.left < before.right - SLACK) faults.push(`${name}: frame ${f.index + 1} overlaps frame ${before.index + 1}`);
    });
    if (!row.scale) faults.push(`${name}: widths ${row.frames.map((f) => f.width).join(', ')} do not follow the ratios ${row.frames.map((f) => f.aspect?.toFixed(3)).join(', ')}`);
  });
  const judged = rows.filter((r) => r.scale && r.measured);
  const short = judged.filter((r) => r.band.right - r.frames.at(-1).right > r.frames.length * SLACK + SLACK);
  if (short.length === 0) return faults;
  const held = short.reduce((s, r) => ({ low: Math.max(s.low, r.scale.low), high: Math.min(s.high, r.scale.high) }), { low: -Infinity, high: Infinity });
  if (held.low > held.high) faults.push(`rows short of their band's end at different scales: ${short.map((r) => `${r.name} ${range(r.scale)}`).join('; ')}`);
  for (const r of judged) {
    if (!short.includes(r) && r.scale.low > held.high) faults.push(`${r.name} fills its band at a larger scale (${range(r.scale)}) than the rows short of it (${range(held)})`);
  }
  return faults;
}

// Asserts the strips as drawn now are laid out right; gives them back.
export async function assertStrips(app, what) {
  const strips = await settledStrips(app);
  assert.deepEqual(stripFaults(strips), [], `${what}: ${strips.rows.length} rows drawn`);
  return strips;
}

// The strips turned with the wheel, as far as they go down (or up).
export async function wheelStrips(app, down = true) {
  const grid = await app.driver.findElement(By.css('.filmstrip-grid'));
  await app.driver.actions().scroll(0, 0, 0, down ? 1000000 : -1000000, grid).perform();
  await until('the strips turned to the end', () => app.driver.executeScript(`
    const g = document.querySelector('.filmstrip-grid');
    return arguments[0] ? g.scrollTop + g.clientHeight >= g.scrollHeight - 2 : g.scrollTop === 0;`, down));
}
