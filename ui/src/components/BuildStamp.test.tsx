import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { BUILD_INFO, BuildStamp } from './BuildStamp';

let mock: MockBridge;
beforeEach(() => {
  mock = installMockBridge();
});
afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe('BuildStamp', () => {
  it('has the build date and short commit from the build', () => {
    expect(BUILD_INFO).toMatch(/^\d{4}-\d{2}-\d{2} ([0-9a-f]{4,}|unknown)$/);
  });

  it('shows the version before the build info and puts it into the window title', async () => {
    mock.on('get_app_version', () => '0.1.0');
    mock.on('plugin:window|set_title', () => null);
    const { container } = render(<BuildStamp />);
    const stamp = container.querySelector('#build-stamp')!;
    expect(stamp.getAttribute('title')).toBe('Version · build date · commit');
    await waitFor(() => expect(stamp.textContent).toBe(`v0.1.0 · ${BUILD_INFO}`));
    await waitFor(() =>
      expect(mock.callsOf('plugin:window|set_title')).toEqual([{ label: 'main', value: 'Kelvra Lightroom Plugin 0.1.0' }]),
    );
  });

  it('shows only the build info when the version call fails, and sets no title', async () => {
    const { container } = render(<BuildStamp />);
    await waitFor(() => expect(mock.callsOf('get_app_version')).toHaveLength(1));
    await Promise.resolve();
    expect(container.querySelector('#build-stamp')!.textContent).toBe(BUILD_INFO);
    expect(mock.callsOf('plugin:window|set_title')).toEqual([]);
  });

  it('ignores a refused title change', async () => {
    mock.on('get_app_version', () => '0.1.0');
    const { container } = render(<BuildStamp />);
    await waitFor(() => expect(container.querySelector('#build-stamp')!.textContent).toBe(`v0.1.0 · ${BUILD_INFO}`));
  });
});
