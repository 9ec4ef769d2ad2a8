// Helpers shared by the root's component tests (fake timers, the mock bridge).
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { vi } from 'vitest';
import { removeMockBridge } from '../test/mock-bridge';
import type { AccountStatus, UpdateCheckResult } from '../types/backend';

/** Lets timers and pending promises run, inside React's act. */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Clicks the element showing `text` and lets what it started settle. */
export async function click(text: string): Promise<void> {
  await act(async () => fireEvent.click(screen.getByText(text)));
  await advance(0);
}

/** From the workflow step through stand-in steps (buttons "<step> done") to the review. */
export async function walkToReview(): Promise<void> {
  for (const text of ['Manual Entry', 'film done', 'camera done', 'lenses done']) await click(text);
}

export const SIGNED_IN: AccountStatus = {
  signed_in: true,
  offline: false,
  session: null,
  signed_out_reason: null,
  message: null,
};

/** A start-up check that offers version 0.2.0 to 0.1.0. */
export const UPDATE_OFFERED: UpdateCheckResult = {
  success: true,
  update_available: true,
  current_version: '0.1.0',
  channel: 'stable',
  latest: { version: '0.2.0', download_url: 'https://x.invalid/a' },
  skipped: false,
  checked_at: '2026-03-10T12:00:00Z',
  downloads_url: 'https://x.invalid/download',
  error: null,
} as UpdateCheckResult;

/** Unmounts the root and puts back the bridge, the clock, the spies and the storage. */
export function resetPage(): void {
  cleanup();
  removeMockBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
  window.localStorage.clear();
}
