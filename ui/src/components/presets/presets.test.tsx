import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { UsageStore } from '../../types/backend';
import { FILM_TYPES } from '../../lib/presets/catalogue';
import { PresetMarks } from './PresetMarks';
import { PresetSectionHeader } from './PresetSectionHeader';
import type { PresetSection } from '../../lib/presets/search';
import { FIRST_ENTRIES, MORE_ENTRIES, PresetSectionList } from './PresetSectionList';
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
  // The page's observer of what nears the view, driven by the test.
  class FakeObserver {
    static all: FakeObserver[] = [];
    watched: Element[] = [];
    constructor(readonly callback: IntersectionObserverCallback) {
      FakeObserver.all.push(this);
    }
    observe(el: Element) {
      this.watched.push(el);
    }
    disconnect() {
      this.watched = [];
    }
    static near() {
      for (const o of FakeObserver.all.filter((x) => x.watched.length > 0)) {
        const entries = o.watched.map((target) => ({ target, isIntersecting: true }) as IntersectionObserverEntry);
        o.callback(entries, o as unknown as IntersectionObserver);
      }
    }
  }
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeObserver.all = [];
  });

  type Item = { id: string };
  const items = (n: number, prefix = 'p') => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }));
  const sectionsOf = (pinned: Item[], rest: Item[]): PresetSection<Item>[] => [
    ...(pinned.length ? [{ id: 'pinned' as const, label: 'Pinned', tone: 'pinned' as const, items: pinned }] : []),
    { id: 'all', label: pinned.length ? 'All films' : null, tone: 'all', items: rest },
  ];
  const draw = (sections: PresetSection<Item>[]) => (
    <div className="preset-list-scroller">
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

  it('draws every entry where nothing tells what is in view', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const { container } = render(draw(sectionsOf([], items(500))));
    expect(shownIds(container)).toHaveLength(500);
  });

  it('draws the first entries, headers counted, and more as the end nears the view', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const pinned = items(3, 'pin');
    const rest = items(200);
    const { container } = render(draw(sectionsOf(pinned, rest)));
    const grid = container.querySelector('#grid')!;
    expect(grid.children).toHaveLength(FIRST_ENTRIES);
    expect(grid.children[0].getAttribute('aria-label')).toBe('Pinned');
    expect(grid.children[4].getAttribute('aria-label')).toBe('All films');
    expect(shownIds(container)).toEqual([...pinned, ...rest].slice(0, FIRST_ENTRIES - 2).map((p) => p.id));
    // Only the last drawn entry is watched.
    expect(FakeObserver.all.at(-1)!.watched).toEqual([grid.lastElementChild]);
    act(() => FakeObserver.near());
    expect(grid.children).toHaveLength(FIRST_ENTRIES + MORE_ENTRIES);
    act(() => {
      for (let i = 0; i < 10; i += 1) FakeObserver.near();
    });
    expect(shownIds(container)).toEqual([...pinned, ...rest].map((p) => p.id));
    expect(FakeObserver.all.every((o) => o.watched.length === 0)).toBe(true);
  });

  it('draws the next entries when the focus reaches one of the last drawn cards', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const { container } = render(draw(sectionsOf([], items(100))));
    const cards = container.querySelectorAll<HTMLElement>('.preset-card');
    act(() => cards[10].focus());
    expect(cards).toHaveLength(FIRST_ENTRIES);
    expect(container.querySelectorAll('.preset-card')).toHaveLength(FIRST_ENTRIES);
    act(() => cards[FIRST_ENTRIES - 2].focus());
    expect(container.querySelectorAll('.preset-card')).toHaveLength(FIRST_ENTRIES + MORE_ENTRIES);
    expect(document.activeElement).toBe(cards[FIRST_ENTRIES - 2]);
  });

  it('a new list at the top starts from its first entries; scrolled down, the drawn entries stay', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const { container, rerender } = render(draw(sectionsOf([], items(300))));
    act(() => FakeObserver.near());
    expect(container.querySelectorAll('.preset-card')).toHaveLength(FIRST_ENTRIES + MORE_ENTRIES);
    rerender(draw(sectionsOf([], items(300, 'q'))));
    expect(shownIds(container)).toEqual(items(FIRST_ENTRIES, 'q').map((p) => p.id));

    act(() => FakeObserver.near());
    const scroller = container.querySelector<HTMLElement>('.preset-list-scroller')!;
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 500 });
    scroller.scrollTop = 2000;
    rerender(draw(sectionsOf([], items(300, 'r'))));
    expect(shownIds(container)).toEqual(items(FIRST_ENTRIES + MORE_ENTRIES, 'r').map((p) => p.id));
  });
});
