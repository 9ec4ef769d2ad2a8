// Small fixture files made by the tests.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64');

export function writePng(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, PNG);
  return file;
}

// A valid TIFF of `pages` 1 x 1 pages: ExifTool takes seconds to rewrite one
// of 600 pages, and writes its temporary copy "<file>_exiftool_tmp" for most
// of that time.
export function writeManyPageTiff(file, pages) {
  const entries = 8;
  const ifdSize = 2 + entries * 12 + 4;
  const pageSize = ifdSize + 2;
  const buf = Buffer.alloc(8 + pages * pageSize);
  buf.write('II', 0, 'latin1');
  buf.writeUInt16LE(42, 2);
  buf.writeUInt32LE(8, 4);
  for (let i = 0; i < pages; i += 1) {
    const at = 8 + i * pageSize;
    let o = at;
    buf.writeUInt16LE(entries, o); o += 2;
    const entry = (tag, type, value) => {
      buf.writeUInt16LE(tag, o); buf.writeUInt16LE(type, o + 2); buf.writeUInt32LE(1, o + 4);
      if (type === 3) buf.writeUInt16LE(value, o + 8); else buf.writeUInt32LE(value, o + 8);
      o += 12;
    };
    // width, height, bits, no compression, black is zero, strip, rows, bytes
    entry(256, 3, 1); entry(257, 3, 1); entry(258, 3, 8); entry(259, 3, 1); entry(262, 3, 1);
    entry(273, 4, at + ifdSize); entry(278, 3, 1); entry(279, 4, 1);
    buf.writeUInt32LE(i + 1 < pages ? at + pageSize : 0, o); o += 4;
    buf[o] = 0x80;
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, buf);
  return file;
}

// A ZIP archive of [name, text] entries, deflated, made by Python's zipfile
// (a writer other than the app's own).
export function makeZip(file, entries) {
  const script = `
import json, sys, zipfile
entries = json.loads(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in entries:
        z.writestr(name, text)
`;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('python3', ['-c', script, file, JSON.stringify(entries)]);
  return file;
}
