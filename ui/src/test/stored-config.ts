// The custom configuration document as the back end keeps it, for the page
// tests of what reads and changes it: each test starts with a mock bridge
// whose load_custom_config answers `text` (no document until the test
// stores one), no frame sizes cached and a quiet console.
import { afterEach, beforeEach, vi } from 'vitest';
import { clearFrameSizeCache } from '../lib/presets/frame-sizes';
import { installMockBridge, removeMockBridge, type MockBridge } from './mock-bridge';

export interface StoredConfig {
  bridge: MockBridge;
  /** The stored document's text. */
  text: string;
}

export function useStoredConfig(): StoredConfig {
  const store = { text: '' } as StoredConfig;
  beforeEach(() => {
    store.bridge = installMockBridge();
    store.text = '';
    store.bridge.on('load_custom_config', () => store.text);
    clearFrameSizeCache();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    removeMockBridge();
    vi.restoreAllMocks();
  });
  return store;
}

/** A stored document with both lists (empty unless `extra` fills them) and a time of change. */
export const storedDocument = (extra: object) =>
  JSON.stringify({ customFilmTypes: [], customFilmFormats: [], lastModified: '2026-01-01T00:00:00.000Z', ...extra });
