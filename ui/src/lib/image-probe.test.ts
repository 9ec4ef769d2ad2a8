import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { imageLoads, PROBES_AT_ONCE } from './image-probe';

// An image element that loads only when the test says so.
class HeldImage {
  static made: HeldImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  src = '';
  settled = false;
  constructor() {
    HeldImage.made.push(this);
  }
  load(w = 40, h = 30) {
    this.settled = true;
    this.naturalWidth = w;
    this.naturalHeight = h;
    this.onload?.();
  }
  fail() {
    this.settled = true;
    this.onerror?.();
  }
}

beforeEach(() => {
  HeldImage.made = [];
  vi.stubGlobal('Image', HeldImage);
});
afterEach(() => vi.unstubAllGlobals());

describe('imageLoads', () => {
  it('tries a few images at a time and the rest in turn, each answered as it loads', async () => {
    const urls = Array.from({ length: PROBES_AT_ONCE * 3 }, (_, i) => `asset://localhost/%2Fp%2F${i}.jpg`);
    const answers: [string, boolean][] = [];
    const all = urls.map((u) => imageLoads(u).then((ok) => answers.push([u, ok])));
    expect(HeldImage.made.map((i) => i.src)).toEqual(urls.slice(0, PROBES_AT_ONCE));

    // One that fails and one that loads make room for two more.
    HeldImage.made[1].fail();
    HeldImage.made[0].load();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    expect(answers).toEqual([[urls[1], false], [urls[0], true]]);
    expect(HeldImage.made.map((i) => i.src)).toEqual(urls.slice(0, PROBES_AT_ONCE + 2));

    // An image without a size counts as not shown.
    HeldImage.made[2].load(0, 0);
    await vi.waitFor(() => expect(answers).toHaveLength(3));
    expect(answers[2]).toEqual([urls[2], false]);

    // The rest: never more than a few loading at once.
    while (answers.length < urls.length) {
      const loading = HeldImage.made.filter((i) => !i.settled);
      expect(loading.length).toBeGreaterThan(0);
      expect(loading.length).toBeLessThanOrEqual(PROBES_AT_ONCE);
      const before = answers.length;
      for (const i of loading) i.load();
      await vi.waitFor(() => expect(answers.length).toBe(before + loading.length));
    }
    await Promise.all(all);
    expect(answers.map(([u]) => u).sort()).toEqual([...urls].sort());
    expect(HeldImage.made).toHaveLength(urls.length);
  });
});
