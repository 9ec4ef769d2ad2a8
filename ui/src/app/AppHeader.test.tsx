// The header is dragged by the shell's own bridge script, which the shell
// injects into the page. The test loads that very script (from the shell's
// source) over a stand-in message channel and records what it sends.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import bridgeSource from '../../../src/shell/gtk/bridge_script.hpp?raw';
import { AppHeader } from './AppHeader';

const posted: { cmd: string; args: unknown }[] = [];

function bridgeScript(): string {
  const start = bridgeSource.indexOf('R"JS(') + 'R"JS('.length;
  return bridgeSource.slice(start, bridgeSource.indexOf(')JS"', start)).replace('@@KEY@@', 'test-key');
}

beforeAll(() => {
  Object.assign(window, {
    webkit: {
      messageHandlers: {
        kelvra: {
          postMessage: async (msg: string) => {
            const { cmd, args } = JSON.parse(msg);
            posted.push({ cmd, args });
            return JSON.stringify({ ok: true, value: null });
          },
        },
      },
    },
  });
  new Function(bridgeScript())();
});

afterEach(() => {
  cleanup();
  posted.length = 0;
});

const windowCalls = () => posted.map((p) => p.cmd).filter((c) => c.startsWith('plugin:window|'));

describe('AppHeader as the window-drag region', () => {
  it('drags the window from the header, maximises on a double press, and leaves its button alone', async () => {
    const onCancel = vi.fn();
    const { container } = render(<AppHeader appMode="helper" onCancel={onCancel} onExit={() => {}} />);
    const header = container.querySelector('header')!;
    expect(header.hasAttribute('data-kelvra-drag-region')).toBe(true);

    await act(async () => fireEvent.mouseDown(container.querySelector('h1')!, { button: 0, detail: 1 }));
    expect(windowCalls()).toEqual(['plugin:window|start_dragging']);
    await act(async () => fireEvent.mouseDown(container.querySelector('img.logo')!, { button: 0, detail: 2 }));
    expect(windowCalls()).toEqual(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
    await act(async () => fireEvent.mouseDown(header, { button: 2, detail: 1 }));
    expect(windowCalls()).toHaveLength(2);

    const button = container.querySelector('#header-cancel-button')!;
    await act(async () => {
      fireEvent.mouseDown(button, { button: 0, detail: 1 });
      fireEvent.click(button);
    });
    expect(windowCalls()).toHaveLength(2);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('shows the button of its mode only', () => {
    const cases = [
      ['helper', ['Cancel & Return to Lightroom']],
      ['settings', ['Exit & Return to Lightroom']],
      ['film', []],
      ['foo', []],
    ] as const;
    for (const [mode, buttons] of cases) {
      const { container, unmount } = render(<AppHeader appMode={mode} onCancel={() => {}} onExit={() => {}} />);
      expect([...container.querySelectorAll('button')].map((b) => b.textContent)).toEqual(buttons);
      unmount();
    }
  });
});
