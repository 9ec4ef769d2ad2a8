import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { FilterChipGroups, type FilterGroup } from './FilterChipGroups';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function group(overrides: Partial<FilterGroup> = {}): FilterGroup {
  return {
    label: 'Lens Type',
    options: [
      { value: 'prime', label: 'Prime' },
      { value: 'zoom', label: 'Zoom', icon: '/zoom.svg' },
      { value: 'both', label: 'Both', icon: '/icon.svg', getIcon: (v) => `/get-${v}.svg` },
    ],
    selectedValues: new Set(['zoom']),
    onToggle: () => {},
    ...overrides,
  };
}

// jsdom lays nothing out: give the scroller the sizes a browser would.
function sizeScroller(el: Element, { scrollWidth, clientWidth, scrollLeft = 0 }: { scrollWidth: number; clientWidth: number; scrollLeft?: number }) {
  Object.defineProperty(el, 'scrollWidth', { configurable: true, value: scrollWidth });
  Object.defineProperty(el, 'clientWidth', { configurable: true, value: clientWidth });
  (el as HTMLElement).scrollLeft = scrollLeft;
}

describe('FilterChipGroups', () => {
  it('draws each group with its label, chips, icons and the chosen chip', () => {
    const { container } = render(<FilterChipGroups filterGroups={[group(), group({ label: 'Focal Length', options: [{ value: 'wide', label: 'Wide' }], selectedValues: new Set() })]} />);
    expect([...container.querySelectorAll('.filter-group__label')].map((e) => e.textContent)).toEqual(['Lens Type', 'Focal Length']);
    expect(container.querySelectorAll('.filter-group-wrapper > .filter-group').length).toBe(2);
    const chips = [...container.querySelectorAll('.filter-chip')];
    expect(chips.map((c) => c.className)).toEqual(['filter-chip', 'filter-chip is-active', 'filter-chip', 'filter-chip']);
    expect(chips.map((c) => c.querySelector('.filter-chip__icon')?.getAttribute('src') ?? null)).toEqual([null, '/zoom.svg', '/get-both.svg', null]);
    expect(container.querySelector('.filter-group__fade--left')!.className).toBe('filter-group__fade filter-group__fade--left');
  });

  it('reports a click on a chosen chip again and leaves the choice to the owner', () => {
    const onToggle = vi.fn();
    render(<FilterChipGroups filterGroups={[group({ onToggle })]} />);
    fireEvent.click(screen.getByText('Zoom'));
    fireEvent.click(screen.getByText('Zoom'));
    expect(onToggle.mock.calls).toEqual([['zoom'], ['zoom']]);
    expect(screen.getByText('Zoom').closest('button')!.className).toBe('filter-chip is-active');
  });

  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])('clear button with show=%s and handler=%s: drawn=%s', (show, handler, drawn) => {
    const onClearAll = vi.fn();
    render(<FilterChipGroups filterGroups={[group()]} showClearButton={show} onClearAll={handler ? onClearAll : undefined} />);
    const button = screen.queryByText('Clear Filters');
    expect(!!button).toBe(drawn);
    if (button) {
      expect(button.className).toBe('filter-clear-button');
      expect(button.parentElement!.className).toBe('scrollable-filters__header');
      fireEvent.click(button);
      expect(onClearAll).toHaveBeenCalledTimes(1);
    }
  });

  it('shows fades only while chips are hidden on that side, and a wheel then scrolls the chips', () => {
    vi.useFakeTimers();
    const { container, rerender } = render(<FilterChipGroups filterGroups={[group()]} />);
    const scroller = container.querySelector('.filter-group__scroller')!;
    const left = container.querySelector('.filter-group__fade--left')!;
    const right = container.querySelector('.filter-group__fade--right')!;
    const body = container.querySelector('.filter-group__body')!;

    // All chips fit: no fades, the wheel is left to the page.
    sizeScroller(scroller, { scrollWidth: 200, clientWidth: 200 });
    act(() => vi.advanceTimersByTime(500));
    expect(left.className).not.toContain('is-visible');
    expect(right.className).not.toContain('is-visible');
    const pageWheel = new WheelEvent('wheel', { deltaY: 40, cancelable: true, bubbles: true });
    body.dispatchEvent(pageWheel);
    expect(pageWheel.defaultPrevented).toBe(false);

    // Overflowing: the right fade until scrolled, then the left one.
    sizeScroller(scroller, { scrollWidth: 500, clientWidth: 200 });
    rerender(<FilterChipGroups filterGroups={[group({ selectedValues: new Set(['prime']) })]} />);
    expect(right.className).toContain('is-visible');
    expect(left.className).not.toContain('is-visible');
    const wheel = new WheelEvent('wheel', { deltaY: 60, deltaX: 5, cancelable: true, bubbles: true });
    act(() => {
      body.dispatchEvent(wheel);
    });
    expect(wheel.defaultPrevented).toBe(true);
    expect((scroller as HTMLElement).scrollLeft).toBe(60);
    expect(left.className).toContain('is-visible');
    act(() => {
      (scroller as HTMLElement).scrollLeft = 300;
      fireEvent.scroll(scroller);
    });
    expect(right.className).not.toContain('is-visible');
    // A mostly sideways turn scrolls by its sideways delta.
    act(() => {
      body.dispatchEvent(new WheelEvent('wheel', { deltaY: 2, deltaX: -50, cancelable: true, bubbles: true }));
    });
    expect((scroller as HTMLElement).scrollLeft).toBe(250);
  });

  it('the fades follow the row\'s own size: a row widened to fit loses its fade, narrowed again gets it back', () => {
    // jsdom has no ResizeObserver: this one reports the sizes given to the
    // elements it watches, as a browser does after a layout.
    const watched = new Map<Element, ResizeObserver>();
    const callbacks = new Map<ResizeObserver, ResizeObserverCallback>();
    vi.stubGlobal('ResizeObserver', class {
      constructor(cb: ResizeObserverCallback) {
        callbacks.set(this as unknown as ResizeObserver, cb);
      }
      observe(el: Element) {
        watched.set(el, this as unknown as ResizeObserver);
      }
      disconnect() {
        for (const [el, o] of watched) if (o === (this as unknown as ResizeObserver)) watched.delete(el);
      }
      unobserve() {}
    });
    try {
      vi.useFakeTimers();
      const { container, unmount } = render(<FilterChipGroups filterGroups={[group()]} />);
      const scroller = container.querySelector('.filter-group__scroller')!;
      const right = container.querySelector('.filter-group__fade--right')!;
      const resize = (clientWidth: number) => {
        sizeScroller(scroller, { scrollWidth: 453, clientWidth });
        const o = watched.get(scroller);
        act(() => o && callbacks.get(o)!([], o));
      };
      resize(306);
      act(() => vi.advanceTimersByTime(500));
      expect(right.className).toContain('is-visible');
      // Long after the timed measurements: only the size change tells.
      act(() => vi.advanceTimersByTime(10000));
      resize(453);
      expect(right.className).not.toContain('is-visible');
      resize(306);
      expect(right.className).toContain('is-visible');
      unmount();
      expect(watched.size).toBe(0);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
