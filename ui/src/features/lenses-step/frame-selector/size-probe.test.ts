import { afterEach, describe, expect, it, vi } from 'vitest';
import { sizeProbe } from './size-probe';

// jsdom loads no images: each image made is kept here, to be answered by hand.
let made: HTMLImageElement[] = [];
const RealImage = globalThis.Image;
afterEach(() => {
  globalThis.Image = RealImage;
  made = [];
});
function fakeImages() {
  globalThis.Image = class extends RealImage {
    constructor() {
      super();
      made.push(this);
    }
  } as typeof Image;
}
function answer(img: HTMLImageElement, w: number, h: number) {
  Object.defineProperty(img, 'naturalWidth', { value: w, configurable: true });
  Object.defineProperty(img, 'naturalHeight', { value: h, configurable: true });
  img.onload?.(new Event('load'));
}

describe('sizeProbe', () => {
  it('loads a few at a time, once per URL, reports sizes and lets each image go', () => {
    fakeImages();
    const sizes = vi.fn();
    const probe = sizeProbe(sizes, 2);
    for (const u of ['a', 'b', 'c', 'a', 'd']) probe.add(`/t/${u}.jpg`);
    expect(made.map((i) => i.getAttribute('src'))).toEqual(['/t/a.jpg', '/t/b.jpg']);
    answer(made[0], 800, 533);
    expect(sizes).toHaveBeenCalledWith('/t/a.jpg', { w: 800, h: 533 });
    expect(made[0].hasAttribute('src')).toBe(false);
    expect(made.map((i) => i.getAttribute('src')).slice(2)).toEqual(['/t/c.jpg']);
    // A failed load is no size, and the queue goes on.
    made[1].onerror?.(new Event('error'));
    answer(made[2], 0, 0);
    answer(made[3], 533, 800);
    expect(sizes.mock.calls).toEqual([['/t/a.jpg', { w: 800, h: 533 }], ['/t/d.jpg', { w: 533, h: 800 }]]);
    expect(made).toHaveLength(4);
  });

  it('after stop reports nothing, starts nothing and holds no image', () => {
    fakeImages();
    const sizes = vi.fn();
    const probe = sizeProbe(sizes, 1);
    probe.add('/t/a.jpg');
    probe.add('/t/b.jpg');
    const first = made[0];
    const onload = first.onload;
    probe.stop();
    expect(first.hasAttribute('src')).toBe(false);
    // A load that was under way when the probe stopped.
    Object.defineProperty(first, 'naturalWidth', { value: 800 });
    Object.defineProperty(first, 'naturalHeight', { value: 533 });
    onload?.call(first, new Event('load'));
    probe.add('/t/c.jpg');
    expect(made).toHaveLength(1);
    expect(sizes).not.toHaveBeenCalled();
  });
});
