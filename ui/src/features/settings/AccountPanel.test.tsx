import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { AccountDevice, PublicSession, SyncSummary } from '../../types/backend';
import { AccountPanel } from './AccountPanel';
import { syncCompleteText } from './sync-text';

let mock: MockBridge;
const NOW = new Date('2026-03-10T12:00:00Z').getTime();

function device(over: Partial<AccountDevice> = {}): AccountDevice {
  return {
    device_id: 'KV-other',
    device_name: 'Studio Mac',
    platform: 'macos',
    products: ['lightroom', 'desktop', 'x'],
    app_version: '0.1.0',
    activated_at: null,
    last_seen_at: new Date(NOW - 90_000).toISOString(),
    is_current: false,
    ...over,
  };
}

function session(over: Partial<PublicSession> = {}): PublicSession {
  return {
    user: { id: 7, email: 'ann@example.com', first_name: 'Ann', last_name: 'Lee ' },
    device_id: 'KV-this',
    device_name: 'linux (x86_64)',
    product: 'lightroom',
    devices: [device({ device_id: 'KV-this', device_name: 'linux (x86_64)', platform: 'linux', is_current: true }), device()],
    signed_in_at: null,
    last_verified: null,
    ...over,
  };
}

const SUMMARY: SyncSummary = {
  ok: true,
  pulled: 0,
  pushed: 0,
  deleted_locally: 0,
  conflicts: 0,
  server_version: 3,
  last_sync: null,
  message: null,
};

function signedIn(s: PublicSession | null = session(), offline = false) {
  mock.on('account_session_check', () => ({
    signed_in: !!s,
    offline,
    session: s,
    signed_out_reason: null,
    message: null,
  }));
}

async function show() {
  const onSignedOut = vi.fn();
  const onAlert = vi.fn();
  await act(async () => {
    render(<AccountPanel onSignedOut={onSignedOut} onAlert={onAlert} />);
  });
  return { onSignedOut, onAlert };
}

async function click(name: string, index = 0) {
  await act(async () => {
    fireEvent.click(screen.getAllByRole('button', { name })[index]);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  mock = installMockBridge();
  mock.on('get_sync_status', () => SUMMARY);
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('syncCompleteText', () => {
  it.each([
    [{ pulled: 2, pushed: 0, deleted_locally: 1, conflicts: 1 }, 'Sync complete: 2 received, 1 removed, 1 conflict resolved.'],
    [{ pulled: 0, pushed: 3, deleted_locally: 0, conflicts: 2 }, 'Sync complete: 3 sent, 2 conflicts resolved.'],
    [{ pulled: 1, pushed: 1, deleted_locally: 1, conflicts: 0 }, 'Sync complete: 1 received, 1 sent, 1 removed.'],
    [{ pulled: 0, pushed: 0, deleted_locally: 0, conflicts: 0 }, 'Everything is already in sync.'],
  ])('%j', (counts, text) => {
    expect(syncCompleteText(counts)).toBe(text);
  });
});

describe('AccountPanel', () => {
  it('shows who is signed in, this device and every device line', async () => {
    signedIn();
    await show();
    const panel = document.getElementById('account-panel')!;
    expect(panel.textContent).toContain('Signed in as: Ann Lee · ann@example.com');
    expect(panel.textContent).toContain('This device: linux (x86_64) (KV-this)');
    const rows = [...document.querySelectorAll('.account-device')];
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toContain('this device');
    expect(rows[0].querySelector('button')).toBeNull();
    expect(rows[1].textContent).toContain('macos · Lightroom plugin, Desktop app, Kelvra · last seen 2 min ago');
    expect(rows[1].querySelector('button')!.textContent).toBe('Sign out');
    expect(document.getElementById('account-sync-status')!.textContent).toBe('Preset sync: last synced never');
    expect(panel.style.border).toContain('rgb(39, 174, 96)');
  });

  it('names what is unknown and notes an offline check', async () => {
    signedIn(
      session({
        user: { id: 0, email: 'x@y.z', first_name: '', last_name: '' },
        devices: [device({ device_name: null, platform: null, products: [], last_seen_at: null })],
      }),
      true,
    );
    await show();
    const panel = document.getElementById('account-panel')!;
    expect(panel.textContent).toContain('Offline: using last known status');
    expect(panel.textContent).toContain('Signed in as: x@y.z');
    expect(panel.textContent).toContain('Unnamed device');
    expect(panel.textContent).toContain('unknown ·  · last seen never');
  });

  it.each([
    [() => signedIn(null), true],
    [
      () =>
        mock.on('account_session_check', () => {
          throw 'poisoned lock: another task failed inside';
        }),
      false,
    ],
  ])('shows "Not signed in." when the check finds no session or fails (%#)', async (setup, signedOut) => {
    setup();
    const { onSignedOut } = await show();
    expect(document.getElementById('account-panel')!.textContent).toBe('AccountNot signed in.');
    expect(onSignedOut).toHaveBeenCalledTimes(signedOut ? 1 : 0);
  });

  it.each([
    [
      () => ({ status: 'ok', message: null, error_code: null, session: session({ devices: [] }), devices: [], registered: false }),
      'Device signed out. It will be asked to sign in again the next time it starts.',
      'success',
    ],
    [() => ({ status: 'error', message: null, error_code: null, session: null, devices: [], registered: false }), 'Could not sign out that device.', 'error'],
    [
      () => {
        throw 'Network error: refused';
      },
      'Could not sign out that device: Network error: refused',
      'error',
    ],
  ])('signs another device out (%#)', async (reply, text, kind) => {
    signedIn();
    mock.on('account_deactivate_device', reply);
    const { onAlert } = await show();
    await click('Sign out', 1);
    expect(mock.callsOf('account_deactivate_device')).toEqual([{ deviceId: 'KV-other' }]);
    expect(onAlert).toHaveBeenCalledWith(text, kind);
    const devices = document.querySelectorAll('.account-device').length;
    expect(devices).toBe(kind === 'success' ? 0 : 2);
  });

  it('asks before signing out, then shows "Not signed in."', async () => {
    signedIn();
    mock.on('account_logout', () => null);
    const { onSignedOut } = await show();
    await click('Sign out', 0);
    expect(screen.getByText('Sign out of Kelvra?')).toBeTruthy();
    expect(screen.getByText('Your presets stay on this computer and in your account.')).toBeTruthy();
    expect(mock.callsOf('account_logout')).toEqual([]);
    const dialog = screen.getByRole('dialog');
    await act(async () => {
      fireEvent.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Sign out')!);
    });
    expect(mock.callsOf('account_logout')).toHaveLength(1);
    expect(document.getElementById('account-panel')!.textContent).toBe('AccountNot signed in.');
    expect(onSignedOut).toHaveBeenCalledTimes(1);
  });

  it('keeps the panel when signing out fails', async () => {
    signedIn();
    mock.on('account_logout', () => {
      throw 'poisoned lock: another task failed inside';
    });
    const { onAlert, onSignedOut } = await show();
    await click('Sign out', 0);
    const dialog = screen.getByRole('dialog');
    await act(async () => {
      fireEvent.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Sign out')!);
    });
    expect(onAlert).toHaveBeenCalledWith('Sign out failed: poisoned lock: another task failed inside', 'error');
    expect(onSignedOut).not.toHaveBeenCalled();
    expect(document.querySelectorAll('.account-device')).toHaveLength(2);
  });

  it.each([
    [{ ...SUMMARY, pulled: 2, deleted_locally: 1, conflicts: 1 }, 'Sync complete: 2 received, 1 removed, 1 conflict resolved.', 'success', 1],
    [SUMMARY, 'Everything is already in sync.', 'success', 1],
    [{ ...SUMMARY, ok: false, message: 'Signed out on the server' }, 'Signed out on the server', 'error', 0],
    [{ ...SUMMARY, ok: false, message: null }, 'Sync failed.', 'error', 0],
  ])('alerts the outcome of "Sync now" (%#)', async (summary, text, kind, refreshes) => {
    signedIn();
    mock.on('sync_now', () => summary);
    const refresh = vi.fn();
    window.addEventListener('refreshToolsConfig', refresh);
    const { onAlert } = await show();
    await click('Sync now');
    window.removeEventListener('refreshToolsConfig', refresh);
    expect(onAlert).toHaveBeenCalledWith(text, kind);
    expect(refresh).toHaveBeenCalledTimes(refreshes);
    if (!summary.ok && summary.message) {
      expect(document.getElementById('account-sync-status')!.textContent).toContain(` · ${summary.message}`);
    }
  });

  it('alerts a rejected sync', async () => {
    signedIn();
    mock.on('sync_now', () => {
      throw 'Network error: timed out';
    });
    const { onAlert } = await show();
    await click('Sync now');
    expect(onAlert).toHaveBeenCalledWith('Sync failed: Network error: timed out', 'error');
    expect((screen.getByRole('button', { name: 'Sync now' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('opens the dashboard through the opener', async () => {
    signedIn();
    mock.on('plugin:opener|open_url', () => null);
    await show();
    await click('Dashboard');
    expect(mock.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://kelvra.app/dashboard' }]);
  });
});
