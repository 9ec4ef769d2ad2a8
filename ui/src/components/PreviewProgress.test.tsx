import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { PreviewProgress } from './PreviewProgress';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('PreviewProgress', () => {
  it('renders nothing for no photos', () => {
    const { container } = render(<PreviewProgress done={0} total={0} />);
    expect(container.innerHTML).toBe('');
  });

  it('shows the label, the count and a bar filled to the share done', () => {
    const { container } = render(<PreviewProgress done={2} total={4} />);
    const root = container.querySelector('.preview-progress')!;
    expect(root.getAttribute('role')).toBe('status');
    expect(root.getAttribute('aria-live')).toBe('polite');
    expect(root.textContent).toBe('Loading previews2 / 4');
    expect(root.className).toBe('preview-progress');
    expect((container.querySelector('.preview-progress__bar-fill') as HTMLElement).style.width).toBe('50%');
    render(<PreviewProgress done={1} total={3} label="Loading frames" />);
    expect(document.body.textContent).toContain('Loading frames1 / 3');
    expect((document.querySelectorAll('.preview-progress__bar-fill')[1] as HTMLElement).style.width).toBe('33%');
  });

  it('says "Previews ready" when done, hides 1.4 s later and shows again for a new batch', () => {
    vi.useFakeTimers();
    const { container, rerender } = render(<PreviewProgress done={4} total={4} />);
    const root = () => container.querySelector('.preview-progress')!;
    expect(root().textContent).toBe('Previews ready4 / 4');
    expect(root().className).toBe('preview-progress preview-progress--done');
    act(() => vi.advanceTimersByTime(1399));
    expect(root().className).not.toContain('--hidden');
    act(() => vi.advanceTimersByTime(1));
    expect(root().className).toBe('preview-progress preview-progress--done preview-progress--hidden');
    rerender(<PreviewProgress done={0} total={6} />);
    expect(root().className).toBe('preview-progress');
    expect((container.querySelector('.preview-progress__bar-fill') as HTMLElement).style.width).toBe('0%');
  });

  it('never fills the bar past 100 %', () => {
    const { container } = render(<PreviewProgress done={7} total={4} />);
    expect((container.querySelector('.preview-progress__bar-fill') as HTMLElement).style.width).toBe('100%');
  });
});
