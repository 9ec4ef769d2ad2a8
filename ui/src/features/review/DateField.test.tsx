import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { DateField } from './DateField';
import { formatTypedDate, systemDateLayout } from './date-text';

afterEach(cleanup);

// The figures of a date in the order the system's locale writes them.
const figures = (iso: string) => {
  const [year, month, day] = iso.split('-');
  return systemDateLayout().order.map((p) => ({ year, month, day })[p]).join('');
};

/** A field whose owner shows `fallback` while the date is empty, as the custom date does. */
function Owner({ initial, fallback = '', onDate }: { initial: string; fallback?: string; onDate: (date: string) => void }) {
  const [date, setDate] = useState(initial);
  return (
    <>
      <DateField
        id="d"
        className="date"
        value={date || fallback}
        onChange={(d) => {
          setDate(d);
          onDate(d);
        }}
      />
      <button type="button" onClick={() => setDate('2023-11-05')}>
        Pick
      </button>
    </>
  );
}

const field = () => document.getElementById('d') as HTMLInputElement;
const typeText = (text: string) => act(async () => fireEvent.change(field(), { target: { value: text } }));

describe('DateField', () => {
  it('takes a date typed in one go, and shows it as the locale writes it once left', async () => {
    const onDate = vi.fn();
    render(<Owner initial="2024-06-10" onDate={onDate} />);
    expect(field().value).toBe(formatTypedDate('2024-06-10'));
    act(() => field().focus());
    await typeText(figures('2025-02-01'));
    expect(onDate).toHaveBeenLastCalledWith('2025-02-01');
    expect(field().dataset.date).toBe('2025-02-01');
    act(() => field().blur());
    expect(field().value).toBe(formatTypedDate('2025-02-01'));
    await typeText('2025-03-04');
    expect(onDate).toHaveBeenLastCalledWith('2025-03-04');
  });

  it('holds no date while the text is not a whole one, and says so once it is left or has all its figures', async () => {
    const onDate = vi.fn();
    render(<Owner initial="2024-06-10" fallback="2030-01-01" onDate={onDate} />);
    act(() => field().focus());
    await typeText('0201');
    expect(onDate).toHaveBeenLastCalledWith('');
    // The owner's fallback does not take the place of what is being typed.
    expect(field().value).toBe('0201');
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => field().blur());
    expect(field().value).toBe('0201');
    expect(field().getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('alert').textContent).toMatch(/^Not a date\. Type it as .+ or as yyyy-mm-dd\.$/);
    act(() => field().focus());
    await typeText('99999999');
    expect(screen.getByRole('alert')).toBeTruthy();
    await typeText(figures('2025-02-01'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(field().getAttribute('aria-invalid')).toBe('false');
  });

  it('shows a date set from outside', async () => {
    render(<Owner initial="2024-06-10" onDate={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText('Pick')));
    expect(field().value).toBe(formatTypedDate('2023-11-05'));
  });
});
