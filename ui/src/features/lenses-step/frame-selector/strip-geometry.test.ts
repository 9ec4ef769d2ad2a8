// The stylesheet takes the strips' geometry from the custom properties the
// strips' box is given (strip-geometry.ts): a property it reads that is not
// set, one set that it never reads, or a figure of its own beside one
// (a fallback) would let the sheet and the layout drift apart.
import { describe, expect, it } from 'vitest';
import sheet from './filmstrip.css?raw';
import { STRIP_GEOMETRY_STYLE } from './strip-geometry';

describe("the strips' geometry in the stylesheet", () => {
  it('is read from exactly the properties the strips are given, with no figure of its own', () => {
    const read = new Set([...sheet.matchAll(/var\(\s*(--strip-[\w-]+)\s*\)/g)].map((m) => m[1]));
    expect([...read].sort()).toEqual(Object.keys(STRIP_GEOMETRY_STYLE).sort());
    expect(sheet).not.toMatch(/var\(\s*--strip-[\w-]+\s*,/);
  });
});
