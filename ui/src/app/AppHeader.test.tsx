import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { AppHeader } from './AppHeader';

let mock: MockBridge;
beforeEach(() => {
  mock = installMockBridge();
  mock.on('plugin:window|start_dragging', () => null);
  mock.on('plugin:window|internal_toggle_maximize', () => null);
});
afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe('AppHeader as the window-drag region', () => {
  it('drags the window from the header, maximises on a double press, and leaves its button alone', async () => {
    const onCancel = vi.fn();
    const { container } = render(<AppHeader appMode="helper" onCancel={onCancel} onExit={() => {}} />);
    const header = container.querySelector('header')!;
    await act(async () => fireEvent.mouseDown(container.querySelector('h1')!, { button: 0, detail: 1 }));
    expect(mock.callsOf('plugin:window|start_dragging')).toEqual([{ label: 'main' }]);
    await act(async () => fireEvent.mouseDown(header, { button: 0, detail: 2 }));
    expect(mock.callsOf('plugin:window|internal_toggle_maximize')).toHaveLength(1);
    await act(async () => fireEvent.mouseDown(header, { button: 2, detail: 1 }));
    const button = container.querySelector('#header-cancel-button')!;
    await act(async () => {
      fireEvent.mouseDown(button, { button: 0, detail: 1 });
      fireEvent.click(button);
    });
    expect(mock.callsOf('plugin:window|start_dragging')).toHaveLength(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
