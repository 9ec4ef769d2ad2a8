import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { UsageStore } from '../../types/backend';
import { FILM_TYPES } from '../../lib/presets/catalogue';
import { PresetMarks } from './PresetMarks';
import { PresetSectionHeader } from './PresetSectionHeader';
import { SearchableSelect } from './SearchableSelect';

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
    expect(screen.getByRole('button').textContent).toContain('Select...');
    rerender(<SearchableSelect value="x" onChange={() => {}} options={options} />);
    expect(screen.getByRole('button').textContent).toContain('<img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
  });

  it('narrows the list by typed text without regard to case and closes on a choice', () => {
    const onChange = vi.fn();
    render(<SearchableSelect value="" onChange={onChange} options={options} searchable placeholder="Select film type..." />);
    fireEvent.click(screen.getByRole('button'));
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
    fireEvent.click(screen.getByRole('button'));
    fireEvent.change(screen.getByPlaceholderText('Type to search...'), { target: { value: 'infra' } });
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button'));
    expect((screen.getByPlaceholderText('Type to search...') as HTMLInputElement).value).toBe('');
    expect(screen.getAllByRole('option')).toHaveLength(9);
  });

  it('lists everything when not searchable and ignores clicks when disabled', () => {
    const { rerender } = render(<SearchableSelect value="x" onChange={() => {}} options={options} />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getAllByRole('option')).toHaveLength(9);
    expect(screen.getByRole('option', { selected: true }).textContent).toBe('<img src=x onerror=alert(1)>');
    fireEvent.click(screen.getByRole('button'));
    rerender(<SearchableSelect value="x" onChange={() => {}} options={options} disabled />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
