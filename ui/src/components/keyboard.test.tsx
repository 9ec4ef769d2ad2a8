import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useRef, useState } from 'react';
import { enterDoes, useKeptFocus } from './keyboard';

afterEach(cleanup);

describe('enterDoes', () => {
  function Form({ action, enabled = true }: { action: () => void; enabled?: boolean }) {
    return (
      <div onKeyDown={enterDoes(action, enabled)}>
        <input data-testid="text" />
        <input data-testid="box" type="checkbox" />
        <textarea data-testid="area" />
        <button type="button" data-testid="button">
          Other
        </button>
      </div>
    );
  }
  const get = (id: string) => document.querySelector(`[data-testid="${id}"]`)!;

  it('does the action for Enter in a text field, and nowhere else', () => {
    const action = vi.fn();
    render(<Form action={action} />);
    const down = (id: string, init: object = {}) => fireEvent.keyDown(get(id), { key: 'Enter', ...init });
    expect(down('text')).toBe(false);
    expect(action).toHaveBeenCalledTimes(1);
    // A text area keeps its line breaks, a button and a checkbox their own keys.
    expect(down('area')).toBe(true);
    expect(down('button')).toBe(true);
    expect(down('box')).toBe(true);
    // With a modifier, held down, or with another key: nothing.
    down('text', { shiftKey: true });
    down('text', { ctrlKey: true });
    down('text', { repeat: true });
    fireEvent.keyDown(get('text'), { key: 'a' });
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('takes Enter without doing a disabled action', () => {
    const action = vi.fn();
    render(<Form action={action} enabled={false} />);
    expect(fireEvent.keyDown(get('text'), { key: 'Enter' })).toBe(false);
    expect(action).not.toHaveBeenCalled();
  });

  it('leaves Enter to an inner form that took it', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <div onKeyDown={enterDoes(outer)}>
        <div onKeyDown={enterDoes(inner)}>
          <input data-testid="text" />
        </div>
      </div>,
    );
    fireEvent.keyDown(get('text'), { key: 'Enter' });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('useKeptFocus', () => {
  function Panel() {
    const region = useRef<HTMLDivElement>(null);
    const [saved, setSaved] = useState(false);
    const [busy, setBusy] = useState(false);
    useKeptFocus(region, () => document.getElementById(saved ? 'card' : 'next'));
    return (
      <div ref={region}>
        {!saved && (
          <button type="button" id="save" onClick={() => setSaved(true)}>
            Save
          </button>
        )}
        <button type="button" id="run" disabled={busy} onClick={() => setBusy(true)}>
          Run
        </button>
        <button type="button" id="next">
          Next
        </button>
        {saved && (
          <div id="card" tabIndex={0}>
            Card
          </div>
        )}
      </div>
    );
  }
  const el = (id: string) => document.getElementById(id)!;

  it('hands the focus of a control that goes to the target', async () => {
    render(<Panel />);
    act(() => el('save').focus());
    fireEvent.keyDown(el('save'), { key: 'Enter' });
    await act(async () => fireEvent.click(el('save')));
    expect(document.activeElement).toBe(el('card'));
  });

  it('hands the focus of a control its own press disabled to the target', async () => {
    render(<Panel />);
    act(() => el('run').focus());
    fireEvent.keyDown(el('run'), { key: 'Enter' });
    await act(async () => fireEvent.click(el('run')));
    expect(document.activeElement).toBe(el('next'));
  });

  it('leaves the focus where the web view puts it after a press of the pointer', async () => {
    render(<Panel />);
    act(() => el('save').focus());
    fireEvent.pointerDown(el('save'));
    await act(async () => fireEvent.click(el('save')));
    expect(document.activeElement).toBe(document.body);
    // Back to the keyboard, for the tests after this one.
    fireEvent.keyDown(document.body, { key: 'Tab' });
  });
});
