import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearFrameSelectorState } from './batch-storage';

afterEach(() => vi.restoreAllMocks());

describe('clearFrameSelectorState', () => {
  it('tries every item and only logs a storage failure', () => {
    const removed: string[] = [];
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation((key: string) => {
      removed.push(key);
      if (key === 'filmstrip-lens-assignments') throw new DOMException('denied', 'SecurityError');
    });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => clearFrameSelectorState()).not.toThrow();
    expect(removed).toEqual(['filmstrip-lens-assignments', 'filmstrip-available-lenses', 'filmstrip-selection']);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});
