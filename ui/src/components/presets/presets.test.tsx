import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { UsageStore } from '../../types/backend';
import { FILM_TYPES } from '../../lib/presets/built-in-tables';
import { PresetMarks } from './PresetMarks';
import { PresetSectionHeader } from './PresetSectionHeader';
import type { PresetSection } from '../../lib/presets/search';
import { PresetSectionList, WHOLE_UP_TO } from './PresetSectionList';
import { placeMenu, SearchableSelect } from './SearchableSelect';

afterEach(cleanup);

describe('PresetSectionHeader', () => {
  it.each([
    ['recent', false, '⟲', 'preset-section-header preset-section-header--recent'],
    ['frequent', true, '★', 'preset-section-header preset-section-header--frequent preset-section-header--compact'],
    ['pinned', false, 'svg', 'preset-section-header preset-section-header--pinned'],
    ['all', false, null, 'preset-section-header preset-section-header--all'],
  ] as const)('%s', (tone, compact, glyph, className) => {
    render(<PresetSectionHeader label="<b>Label</b>" tone={tone} compact={compact} />);
    const sep = screen.getByRole('separator', { name: '<b>Label</b>' });
    expect(sep.className).toBe(className);
    expect(sep.querySelectorAll('.preset-section-header__line')).toHaveLength(2);
    expect(sep.querySelector('.preset-section-header__label')!.textContent).toContain('<b>Label</b>');
    const g = sep.querySelector('.preset-section-header__glyph');
    if (glyph === null) expect(g).toBeNull();
    else if (glyph === 'svg') expect(g!.querySelector('svg')!.getAttribute('width')).toBe('12');
    else expect(g!.textContent).toBe(glyph);
  });
});

describe('PresetMarks', () => {
  const usage: UsageStore = {
    version: 1,
    pinned: { lens: ['pinned'] },
    usage: { lens: { often: { count: 4, last_used: '' }, pinned: { count: 9, last_used: '' } } },
    camera_lens: { cam: { recent: { count: 1, last_used: '' } } },
  };
  const draw = (presetKey: string, onTogglePin = vi.fn(), onCard = vi.fn()) => {
    const r = render(
      <div onClick={onCard} onMouseDown={onCard}>
        <PresetMarks kind="lens" presetKey={presetKey} usage={usage} onTogglePin={onTogglePin} cameraKey="cam" />
      </div>,
    );
    return { ...r, onTogglePin, onCard };
  };

  it('renders nothing for an empty key', () => {
    expect(draw('').container.querySelector('.preset-marks')).toBeNull();
  });

  it.each([
    ['often', 'preset-marks__star', 'Frequently used (4 times)', 'Pin to top', 'false'],
    ['recent', 'preset-marks__star preset-marks__star--recent', 'Recently used with this camera', 'Pin to top', 'false'],
    ['pinned', null, null, 'Unpin', 'true'],
    ['plain', null, null, 'Pin to top', 'false'],
  ])('%s', (key, starClass, starTitle, pinTitle, pressed) => {
    const { container } = draw(key);
    const star = container.querySelector('[class^="preset-marks__star"]');
    if (starClass === null) expect(star).toBeNull();
    else {
      expect(star!.className).toBe(starClass);
      expect(star!.getAttribute('title')).toBe(starTitle);
      expect(star!.getAttribute('aria-label')).toBe(starTitle);
    }
    const pin = screen.getByRole('button', { name: pinTitle });
    expect(pin.getAttribute('title')).toBe(pinTitle);
    expect(pin.getAttribute('aria-pressed')).toBe(pressed);
    expect(pin.className).toBe(pressed === 'true' ? 'preset-marks__pin preset-marks__pin--active' : 'preset-marks__pin');
  });

  it('toggles the pin without the press or click reaching the card', () => {
    const { onTogglePin, onCard } = draw('often');
    const pin = screen.getByRole('button', { name: 'Pin to top' });
    fireEvent.mouseDown(pin);
    fireEvent.click(pin);
    fireEvent.click(document.querySelector('.preset-marks')!);
    expect(onTogglePin).toHaveBeenCalledWith('lens', 'often');
    expect(onCard).not.toHaveBeenCalled();
  });
});

describe('SearchableSelect', () => {
  const options = [...FILM_TYPES, { value: 'x', label: '<img src=x onerror=alert(1)>' }];

  it('shows the placeholder, then the chosen label', () => {
    const { rerender } = render(<SearchableSelect value="" onChange={() => {}} options={options} />);
    expect(screen.getByRole('combobox').textContent).toContain('Select...');
    rerender(<SearchableSelect value="x" onChange={() => {}} options={options} />);
    expect(screen.getByRole('combobox').textContent).toContain('<img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
  });

  it('narrows the list by typed text without regard to case and closes on a choice', () => {
    const onChange = vi.fn();
    render(<SearchableSelect value="" onChange={onChange} options={options} searchable placeholder="Select film type..." />);
    fireEvent.click(screen.getByRole('combobox'));
    const field = screen.getByPlaceholderText('Type to search...');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'b&W' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Chromogenic B&W (C-41)',
      'Orthochromatic B&W',
      'Infrared B&W',
    ]);
    expect(document.getElementById('custom-dropdown-menu')!.className).toBe('dropdown-menu-scroll');
    fireEvent.click(screen.getByRole('option', { name: 'Infrared B&W' }));
    expect(onChange).toHaveBeenCalledWith('Infrared B&W');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('closes on a press outside and starts the next search afresh', () => {
    render(
      <div>
        <span>outside</span>
        <SearchableSelect value="" onChange={() => {}} options={options} searchable />
      </div>,
    );
    fireEvent.click(screen.getByRole('combobox'));
    fireEvent.change(screen.getByPlaceholderText('Type to search...'), { target: { value: 'infra' } });
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('combobox'));
    expect((screen.getByPlaceholderText('Type to search...') as HTMLInputElement).value).toBe('');
    expect(screen.getAllByRole('option')).toHaveLength(9);
  });

  it('lists everything when not searchable and ignores clicks when disabled', () => {
    const { rerender } = render(<SearchableSelect value="x" onChange={() => {}} options={options} />);
    fireEvent.click(screen.getByRole('combobox'));
    expect(screen.getAllByRole('option')).toHaveLength(9);
    expect(screen.getByRole('option', { selected: true }).textContent).toBe('<img src=x onerror=alert(1)>');
    fireEvent.click(screen.getByRole('combobox'));
    rerender(<SearchableSelect value="x" onChange={() => {}} options={options} disabled />);
    fireEvent.click(screen.getByRole('combobox'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('SearchableSelect from the keyboard', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta' },
    { value: 'g', label: 'Gamma' },
  ];
  const key = (el: Element, k: string, init: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    act(() => {
      el.dispatchEvent(e);
    });
    return e;
  };
  const activeOption = (field: Element) => document.getElementById(field.getAttribute('aria-activedescendant') ?? '');

  it('arrows move through the options, Enter picks, and the focus comes back to the button', () => {
    const onChange = vi.fn();
    render(<SearchableSelect value="b" onChange={onChange} options={options} label="Letter" />);
    const button = screen.getByRole('combobox', { name: 'Letter' });
    button.focus();
    key(button, 'ArrowDown');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('listbox', { name: 'Letter' }).id).toBe('custom-dropdown-menu');
    expect(button.getAttribute('aria-controls')).toBe('custom-dropdown-menu');
    // The list opens on the chosen option.
    expect(activeOption(button)!.textContent).toBe('Beta');
    key(button, 'ArrowDown');
    key(button, 'ArrowDown');
    expect(activeOption(button)!.textContent).toBe('Gamma');
    key(button, 'ArrowUp');
    expect(activeOption(button)!.textContent).toBe('Beta');
    key(button, 'Home');
    expect(activeOption(button)!.textContent).toBe('Alpha');
    expect(key(button, 'Enter').defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenCalledWith('a');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('in a searchable select the typed text narrows the list and Enter takes the first match', () => {
    const onChange = vi.fn();
    render(<SearchableSelect value="" onChange={onChange} options={options} searchable label="Letter" />);
    fireEvent.click(screen.getByRole('combobox'));
    const field = screen.getByPlaceholderText('Type to search...');
    expect(field.getAttribute('role')).toBe('combobox');
    fireEvent.change(field, { target: { value: 'MM' } });
    expect(activeOption(field)!.textContent).toBe('Gamma');
    key(field, 'Enter');
    expect(onChange).toHaveBeenCalledWith('g');
    expect(document.activeElement).toBe(screen.getByRole('combobox', { name: 'Letter' }));
  });

  it('Escape closes the list without a choice and stops there', () => {
    const onChange = vi.fn();
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    try {
      render(<SearchableSelect value="" onChange={onChange} options={options} searchable />);
      fireEvent.click(screen.getByRole('combobox'));
      key(screen.getByPlaceholderText('Type to search...'), 'Escape');
      expect(screen.queryByRole('listbox')).toBeNull();
      expect(document.activeElement).toBe(screen.getByRole('combobox'));
      expect(onChange).not.toHaveBeenCalled();
      expect(outer).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener('keydown', outer);
    }
  });

  it('Tab to the next control leaves it closed', () => {
    render(
      <div>
        <SearchableSelect value="" onChange={() => {}} options={options} searchable />
        <button type="button">Next</button>
      </div>,
    );
    fireEvent.click(screen.getByRole('combobox'));
    const field = screen.getByPlaceholderText('Type to search...');
    const next = screen.getByText('Next');
    act(() => {
      fireEvent.blur(field, { relatedTarget: next });
      next.focus();
    });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(next);
  });

  it('a press on a card pin closes it, though the pin keeps its press from the card', () => {
    const usage: UsageStore = { version: 1, pinned: {}, usage: {}, camera_lens: {} };
    render(
      <div>
        <SearchableSelect value="" onChange={() => {}} options={options} searchable />
        <div className="preset-card">
          <PresetMarks kind="film" presetKey="k" usage={usage} onTogglePin={() => {}} />
        </div>
      </div>,
    );
    fireEvent.click(screen.getByRole('combobox'));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Pin to top' }));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('placeMenu', () => {
  const control = (top: number, bottom: number) => ({ top, bottom }) as DOMRect;
  it.each([
    ['room below', control(100, 140), { top: 0, bottom: 700 }, 300, { up: false, maxHeight: 300 }],
    ['a short list fits below', control(560, 600), { top: 0, bottom: 700 }, 80, { up: false, maxHeight: 96 }],
    ['little room below, more above', control(600, 640), { top: 0, bottom: 700 }, 300, { up: true, maxHeight: 300 }],
    ['some room below, more above: it scrolls below', control(400, 440), { top: 0, bottom: 700 }, 300, { up: false, maxHeight: 256 }],
    ['a clipping pane ends above the window', control(500, 540), { top: 60, bottom: 600 }, 300, { up: true, maxHeight: 300 }],
    ['least room above', control(40, 80), { top: 0, bottom: 150 }, 300, { up: false, maxHeight: 66 }],
  ] as const)('%s', (_what, c, bounds, wanted, expected) => {
    expect(placeMenu(c, bounds, wanted)).toEqual(expected);
  });
});


describe('PresetSectionList', () => {
  // The page's view of the grid's size, and a layout: a card is 100 px
  // high, a section header 24, one column, no gap, a view 500 px high.
  class FakeResizeObserver {
    observe() {}
    disconnect() {}
  }
  const heights = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get');
  afterEach(() => {
    vi.unstubAllGlobals();
    heights.mockReset();
  });
  const layOut = () => {
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    heights.mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('preset-section-header')) return 24;
      return this.classList.contains('preset-card') ? 100 : 0;
    });
  };

  type Item = { id: string };
  const items = (n: number, prefix = 'p') => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }));
  const sectionsOf = (pinned: Item[], rest: Item[]): PresetSection<Item>[] => [
    ...(pinned.length ? [{ id: 'pinned' as const, label: 'Pinned', tone: 'pinned' as const, items: pinned }] : []),
    { id: 'all', label: pinned.length ? 'All films' : null, tone: 'all', items: rest },
  ];
  const draw = (sections: PresetSection<Item>[]) => (
    <div className="preset-list-scroller" style={{ overflowY: 'auto' }}>
      <PresetSectionList
        gridId="grid"
        sections={sections}
        itemKey={(p) => p.id}
        renderItem={(p) => (
          <div className="preset-card" tabIndex={0} data-id={p.id}>
            {p.id}
          </div>
        )}
      />
    </div>
  );
  const shownIds = (c: HTMLElement) => [...c.querySelectorAll('.preset-card')].map((e) => e.getAttribute('data-id'));
  /** The list drawn, with the scroller 500 px high; the grid moves up as the scroller scrolls. */
  const drawScrolled = (sections: PresetSection<Item>[]) => {
    const view = render(draw(sections));
    const scroller = view.container.querySelector<HTMLElement>('.preset-list-scroller')!;
    const grid = view.container.querySelector<HTMLElement>('#grid')!;
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 500 });
    Object.defineProperty(scroller, 'scrollHeight', {
      configurable: true,
      get: () => [...grid.children].reduce((h, e) => h + (parseFloat((e as HTMLElement).style.height) || (e as HTMLElement).offsetHeight), 0),
    });
    grid.getBoundingClientRect = () => ({ top: -scroller.scrollTop }) as DOMRect;
    const scrollTo = (top: number) => {
      scroller.scrollTop = top;
      fireEvent.scroll(scroller);
    };
    act(() => scrollTo(0));
    return { ...view, scroller, grid, scrollTo };
  };
  const blocks = (grid: HTMLElement) =>
    [...grid.children].filter((e) => e.classList.contains('preset-cards-block')).map((e) => (e as HTMLElement).style.height);

  it('draws every entry where nothing tells the size of the grid', () => {
    vi.stubGlobal('ResizeObserver', undefined);
    const { container } = render(draw(sectionsOf([], items(500))));
    expect(shownIds(container)).toHaveLength(500);
  });

  it(`draws a list of up to ${WHOLE_UP_TO} entries whole`, () => {
    layOut();
    const { container } = drawScrolled(sectionsOf(items(2, 'pin'), items(WHOLE_UP_TO - 4)));
    expect(shownIds(container)).toHaveLength(WHOLE_UP_TO - 2);
    expect(container.querySelector('.preset-cards-block')).toBeNull();
  });

  it('draws the rows that meet the view and a margin, headers counted; the rest is a block of its height', () => {
    layOut();
    const pinned = items(3, 'pin');
    const rest = items(200);
    const { container, grid } = drawScrolled(sectionsOf(pinned, rest));
    // The view and 320 px below it: the pinned header and cards (324 px), the
    // next header (24) and the five cards that start above 820 px.
    expect(grid.children[0].getAttribute('aria-label')).toBe('Pinned');
    expect(grid.children[4].getAttribute('aria-label')).toBe('All films');
    expect(shownIds(container)).toEqual([...pinned, ...rest.slice(0, 5)].map((p) => p.id));
    // 24 + 300 + 24 + 200 cards, less the 848 px drawn.
    expect(blocks(grid)).toEqual(['19500px']);
  });

  it('follows the scroll position: the rows there are drawn, blocks above and below', () => {
    layOut();
    const { container, grid, scrollTo } = drawScrolled(sectionsOf([], items(300)));
    act(() => scrollTo(10000));
    // The view is 10,000–10,500 px: cards 100 to 104, and 3 more either side.
    expect(shownIds(container)).toEqual(items(300).slice(96, 109).map((p) => p.id));
    expect(blocks(grid)).toEqual(['9600px', '19100px']);
    expect(grid.children).toHaveLength(15);
  });

  it('keeps the focused card and the rows either side drawn, so Tab finds the next card after the view has moved', () => {
    layOut();
    const { container, scrollTo } = drawScrolled(sectionsOf([], items(300)));
    const card = () => container.querySelector<HTMLElement>('[data-id="p4"]')!;
    act(() => card().focus());
    act(() => scrollTo(20000));
    expect(document.activeElement).toBe(card());
    const ids = shownIds(container);
    expect(ids.slice(0, 3)).toEqual(['p3', 'p4', 'p5']);
    expect(card().nextElementSibling?.getAttribute('data-id')).toBe('p5');
    expect(card().previousElementSibling?.getAttribute('data-id')).toBe('p3');
    // The focus on the last card drawn around it draws the one after it.
    act(() => container.querySelector<HTMLElement>('[data-id="p5"]')!.focus());
    expect(container.querySelector('[data-id="p5"]')!.nextElementSibling?.getAttribute('data-id')).toBe('p6');
    act(() => container.querySelector<HTMLElement>('[data-id="p5"]')!.blur());
    expect(shownIds(container)).not.toContain('p5');
  });

  it('a row above the view that is taller than counted moves the scroll position with it', () => {
    layOut();
    const { scroller, scrollTo } = drawScrolled(sectionsOf([], items(300)));
    act(() => scrollTo(10000));
    heights.mockImplementation(function (this: HTMLElement) {
      return this.getAttribute('data-id') === 'p90' ? 150 : this.classList.contains('preset-card') ? 100 : 0;
    });
    // Scrolled up: card 90 comes into the margin above the view (9,300 px
    // less 320), 50 px taller than counted; what was in view stays in view.
    act(() => scrollTo(9300));
    expect(scroller.scrollTop).toBe(9350);
  });

  it('a list that got shorter than the scroll position is scrolled back to its end, and shows its cards', () => {
    layOut();
    const { container, scroller, rerender, scrollTo } = drawScrolled(sectionsOf([], items(300)));
    act(() => scrollTo(10000));
    rerender(draw(sectionsOf([], items(20, 'q'))));
    expect(scroller.scrollTop).toBe(1500);
    expect(shownIds(container)).toHaveLength(20);
    rerender(draw(sectionsOf([], items(3, 'r'))));
    expect(scroller.scrollTop).toBe(0);
  });

  it('a new list keeps the scroll position and draws its own rows there', () => {
    layOut();
    const { container, rerender, scrollTo } = drawScrolled(sectionsOf([], items(300)));
    act(() => scrollTo(10000));
    rerender(draw(sectionsOf([], items(300, 'q'))));
    expect(shownIds(container)).toEqual(items(300, 'q').slice(96, 109).map((p) => p.id));
  });
});
