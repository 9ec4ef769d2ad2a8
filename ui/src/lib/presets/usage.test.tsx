import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { UsageStore } from '../../types/backend';
import { EMPTY_USAGE_STORE } from './search';
import { batchUsageRecord, recordBatchUsage, usePresetUsageState } from './usage';

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

const storeWith = (pins: string[]): UsageStore => ({ ...EMPTY_USAGE_STORE, pinned: { film: pins } });

describe('batchUsageRecord', () => {
  const camera = { make: 'Canon', model: 'AE-1', serial: '' };
  const film = { manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: '35mm', film_stock_type: '' };
  const lensA = { id: 'a', lens_name: 'A', focal_min: '50' };
  const lensB = { id: 'b', name: 'B', focalMin: '35', apertureMax: '2' };

  it.each([
    ['a list, skipping entries with no photos', [{ ...lensA, photos: ['1'] }, { ...lensB, photos: [] }, { ...lensA }], ['a|50||']],
    ['one lens', { mode: 'single', singleLens: lensB }, ['b|35||2']],
    [
      'assignments by entry and by id',
      { mode: 'multiple', availableLenses: [lensA, lensB], lensAssignments: { '0': 'b', '1': lensA, '2': 'b', '3': 'missing' } },
      ['b|35||2', 'a|50||'],
    ],
    ['no lenses', { mode: 'none' }, []],
    ['nothing', null, []],
  ])('takes the lens keys of %s', (_name, lensData, lensKeys) => {
    expect(batchUsageRecord(camera, film, lensData)).toEqual({
      camera_key: 'canon|ae-1|',
      film_key: 'kodak|portra|400|35mm',
      lens_keys: lensKeys,
    });
  });

  it('sends nothing when the batch names no preset, and null for a missing key', async () => {
    bridge.on('record_preset_usage', () => null);
    await recordBatchUsage({ make: '', model: '' }, null, []);
    expect(bridge.callsOf('record_preset_usage')).toEqual([]);
    await recordBatchUsage(null, film, undefined);
    expect(bridge.callsOf('record_preset_usage')).toEqual([
      { record: { camera_key: null, film_key: 'kodak|portra|400|35mm', lens_keys: [] } },
    ]);
  });

  it('never rejects; a failure goes to the console', async () => {
    await expect(recordBatchUsage(camera, film, [])).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('Failed to record preset usage:', 'Command record_preset_usage not found');
  });
});

describe('usePresetUsageState', () => {
  it('asks for the store once and shows its reply', async () => {
    bridge.on('get_usage_store', () => storeWith(['k']));
    const { result } = renderHook(() => usePresetUsageState());
    expect(result.current.usage).toBe(EMPTY_USAGE_STORE);
    await waitFor(() => expect(result.current.usage.pinned.film).toEqual(['k']));
    expect(bridge.callsOf('get_usage_store')).toHaveLength(1);
  });

  it('keeps the empty store when the read fails', async () => {
    const { result } = renderHook(() => usePresetUsageState());
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to load usage store:', 'Command get_usage_store not found'));
    expect(result.current.usage).toBe(EMPTY_USAGE_STORE);
  });

  it('pins and unpins through the back end and shows its store', async () => {
    let pins: string[] = [];
    bridge.on('get_usage_store', () => storeWith(pins));
    bridge.on('set_preset_pinned', ({ key, pinned }) => {
      pins = pinned ? [key as string, ...pins] : pins.filter((p) => p !== key);
      return storeWith(pins);
    });
    const { result } = renderHook(() => usePresetUsageState());
    await waitFor(() => expect(bridge.callsOf('get_usage_store')).toHaveLength(1));
    await act(() => result.current.togglePin('film', 'k'));
    expect(result.current.usage.pinned.film).toEqual(['k']);
    await act(() => result.current.togglePin('film', 'k'));
    expect(result.current.usage.pinned.film).toEqual([]);
    await act(() => result.current.togglePin('film', ''));
    expect(bridge.callsOf('set_preset_pinned')).toEqual([
      { kind: 'film', key: 'k', pinned: true },
      { kind: 'film', key: 'k', pinned: false },
    ]);
  });

  it('keeps the store when a pin change fails', async () => {
    bridge.on('get_usage_store', () => storeWith(['x']));
    const { result } = renderHook(() => usePresetUsageState());
    await waitFor(() => expect(result.current.usage.pinned.film).toEqual(['x']));
    await act(() => result.current.togglePin('film', 'y'));
    expect(result.current.usage.pinned.film).toEqual(['x']);
    expect(console.error).toHaveBeenCalledWith('Failed to update pin:', 'Command set_preset_pinned not found');
  });

  it('does not let a slow first read undo a pin made meanwhile', async () => {
    let answerRead: (s: UsageStore) => void = () => {};
    bridge.on('get_usage_store', () => new Promise<UsageStore>((r) => (answerRead = r)));
    bridge.on('set_preset_pinned', () => storeWith(['new']));
    const { result } = renderHook(() => usePresetUsageState());
    await act(() => result.current.togglePin('film', 'new'));
    await act(async () => answerRead(storeWith([])));
    expect(result.current.usage.pinned.film).toEqual(['new']);
  });
});
