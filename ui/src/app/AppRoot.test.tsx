import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installMockBridge, type MockBridge } from '../test/mock-bridge';
import { AppRoot, GIVE_UP_TEXT } from './AppRoot';
import { advance, resetPage, SIGNED_IN, UPDATE_OFFERED } from './root-test-kit';
import type { Manifest } from '../types/backend';

const NO_PATH = 'No manifest path provided (use --manifest or KELVRA_MANIFEST env var)';

let mock: MockBridge;

function manifest(over: Partial<Manifest> = {}): Manifest {
  return {
    timestamp: '2026-03-10T12:00:00Z',
    photos: [{ path: '/scans/roll1/01.tif' }, { path: '/scans/roll1/02.tif' }],
    session_id: 's1',
    output_dir: '/tmp/out',
    mode: null,
    lockFile: null,
    ...over,
  };
}


function consoleQuiet() {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
}

beforeEach(() => {
  vi.useFakeTimers();
  consoleQuiet();
  mock = installMockBridge();
  mock.on('account_session_check', () => SIGNED_IN);
  mock.on('sync_now', () => ({}));
  mock.on('get_app_version', () => '0.1.0');
  mock.on('plugin:window|set_title', () => null);
  mock.on('update_lock_file', () => null);
  mock.on('remove_lock_file', () => null);
  mock.on('cleanup_manifest_artifacts', () => null);
  mock.on('exit_app', () => null);
  mock.on('debug_log_info', () => null);
});

afterEach(resetPage);

describe('start-up', () => {
  it('shows only "Please wait..." until the account check has answered', async () => {
    let answer!: (v: unknown) => void;
    mock.on('account_session_check', () => new Promise((r) => (answer = r)));
    mock.on('load_manifest', () => {
      throw NO_PATH;
    });
    const { container } = render(<AppRoot />);
    await advance(2_000);
    expect(container.textContent).toBe('Please wait...');
    expect(container.querySelector('#app-root')).toBeNull();
    await act(async () => answer({ signed_in: false, offline: false, session: null, signed_out_reason: null, message: null }));
    expect(container.querySelector('#app-root')).not.toBeNull();
    expect(screen.getByText('Waiting for Lightroom selection...')).toBeTruthy();
    expect(mock.callsOf('sync_now')).toEqual([]);
  });

  it('passes the sign-in step when the check fails, and starts a sync when signed in', async () => {
    mock.on('load_manifest', () => {
      throw NO_PATH;
    });
    render(<AppRoot />);
    await advance(0);
    expect(mock.callsOf('sync_now')).toHaveLength(1);
    cleanup();

    mock.on('account_session_check', () => {
      throw 'Command account_session_check not found';
    });
    render(<AppRoot />);
    await advance(600);
    expect(screen.getByText('Waiting for Lightroom selection...')).toBeTruthy();
  });

  it('clears the frame selector state when the page starts', async () => {
    window.localStorage.setItem('filmstrip-lens-assignments', '{"0":{}}');
    window.localStorage.setItem('filmstrip-available-lenses', '[]');
    window.localStorage.setItem('filmstrip-selection', '[1]');
    window.localStorage.setItem('filmstrip-invert-previews', 'true');
    mock.on('load_manifest', () => {
      throw NO_PATH;
    });
    render(<AppRoot />);
    await advance(0);
    expect(window.localStorage.getItem('filmstrip-lens-assignments')).toBeNull();
    expect(window.localStorage.getItem('filmstrip-available-lenses')).toBeNull();
    expect(window.localStorage.getItem('filmstrip-selection')).toBeNull();
    expect(window.localStorage.getItem('filmstrip-invert-previews')).toBe('true');
  });

  it('logs an offered update to the debug log', async () => {
    mock.on('load_manifest', () => {
      throw NO_PATH;
    });
    mock.on('check_for_updates', () => UPDATE_OFFERED);
    render(<AppRoot />);
    await advance(0);
    expect(mock.callsOf('check_for_updates')).toEqual([{ force: false }]);
    expect(mock.callsOf('debug_log_info')).toEqual([
      { component: 'Updates', info: 'Version 0.2.0 is available (current 0.1.0)' },
    ]);
    expect(screen.getByText('Kelvra 0.2.0 is available.')).toBeTruthy();
  });
});

describe('manifest polling', () => {
  it('first tries after 500 ms and stops at once when no manifest path was given; a later event still loads', async () => {
    mock.on('load_manifest', (args) => {
      if (args.manifestPath === null) throw NO_PATH;
      return manifest();
    });
    render(<AppRoot />);
    await advance(499);
    expect(mock.callsOf('load_manifest')).toHaveLength(0);
    await advance(1);
    expect(mock.callsOf('load_manifest')).toEqual([{ manifestPath: null }]);
    await advance(60_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(1);
    expect(screen.getByText('Waiting for Lightroom selection...')).toBeTruthy();
    expect(document.getElementById('waiting-error')!.textContent).toBe(NO_PATH);
    // Announced as it appears, not only shown.
    expect(document.getElementById('waiting-error')!.getAttribute('role')).toBe('alert');

    await act(async () => mock.fire('manifest-path', '/tmp/kelvra/manifest.json'));
    await advance(0);
    expect(mock.callsOf('load_manifest')[1]).toEqual({ manifestPath: '/tmp/kelvra/manifest.json' });
    expect(document.getElementById('method-step')).not.toBeNull();
    expect(screen.getByText('How would you like to add metadata to your 2 photos?')).toBeTruthy();
  });

  it('tries 30 times one second apart, then gives up with its text', async () => {
    const parseError = 'Failed to parse manifest: expected value at line 1 column 1';
    mock.on('load_manifest', () => {
      throw parseError;
    });
    render(<AppRoot />);
    await advance(500);
    expect(mock.callsOf('load_manifest')).toHaveLength(1);
    expect(screen.getByText('Loading manifest...')).toBeTruthy();
    expect(document.getElementById('waiting-error')!.textContent).toBe(parseError);
    await advance(999);
    expect(mock.callsOf('load_manifest')).toHaveLength(1);
    await advance(1);
    expect(mock.callsOf('load_manifest')).toHaveLength(2);
    await advance(27_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(29);
    expect(screen.getByText('Loading manifest...')).toBeTruthy();
    await advance(1_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(30);
    await advance(10_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(30);
    expect(screen.getByText('Waiting for Lightroom selection...')).toBeTruthy();
    expect(document.getElementById('waiting-error')!.textContent).toBe(GIVE_UP_TEXT);
    expect(GIVE_UP_TEXT).toBe(
      "Failed to load manifest after 30 attempts.\n\nPlease try the 'Try Loading Manifest Again' button.",
    );

    // The retry button runs one more load with no path.
    mock.on('load_manifest', () => manifest());
    await act(async () => fireEvent.click(screen.getByText('Try Loading Manifest Again')));
    await advance(0);
    expect(mock.callsOf('load_manifest')).toHaveLength(31);
    expect(document.getElementById('method-step')).not.toBeNull();
  });

  it('keeps polling past an empty manifest and stops once one with photos loads', async () => {
    let n = 0;
    mock.on('load_manifest', () => {
      n += 1;
      return n < 3 ? manifest({ photos: [] }) : manifest();
    });
    render(<AppRoot />);
    await advance(500);
    expect(document.getElementById('waiting-error')!.textContent).toBe('Manifest loaded but empty or invalid');
    await advance(2_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(3);
    expect(document.getElementById('method-step')).not.toBeNull();
    await advance(30_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(3);
  });

  it('shows the path that came with the event on the waiting screen', async () => {
    mock.on('load_manifest', () => {
      throw 'Manifest file not found: /gone.json';
    });
    render(<AppRoot />);
    await advance(0);
    await act(async () => mock.fire('manifest-path', '/gone.json'));
    await advance(0);
    expect(document.getElementById('waiting-manifest-path')!.textContent).toBe('Manifest path: /gone.json');
    expect(document.getElementById('waiting-error')!.textContent).toBe('Manifest file not found: /gone.json');
  });
});

describe('screens by mode', () => {
  it.each([
    ['film', 'My Films', null],
    ['lens', 'My Lenses', null],
    ['camera', 'My Cameras', null],
    ['foo', 'My Cameras', null],
    ['settings', '#settings-root', 'Exit & Return to Lightroom'],
    [null, null, 'Cancel & Return to Lightroom'],
  ])('mode %s', async (mode, screenName, headerButton) => {
    mock.on('load_manifest', () => manifest({ mode }));
    const { container } = render(<AppRoot />);
    await advance(500);
    // The settings screen is found by its root; a manager names itself in its title.
    if (screenName?.startsWith('#')) expect(container.querySelector(screenName)).not.toBeNull();
    else if (screenName) expect(container.querySelector('#tools-content .section-title')?.textContent).toBe(screenName);
    else expect(document.getElementById('method-step')).not.toBeNull();
    const buttons = [...container.querySelectorAll('header button')].map((b) => b.textContent);
    expect(buttons).toEqual(headerButton ? [headerButton] : []);
    await advance(60_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(1);
  });

  it('shows the header with the logo and the build stamp', async () => {
    mock.on('load_manifest', () => manifest());
    const { container } = render(<AppRoot />);
    await advance(500);
    const header = container.querySelector('header.app-header.gradient-header')!;
    expect(header.querySelector('img.logo')!.getAttribute('alt')).toBe('Kelvra');
    expect(header.querySelector('h1')!.textContent).toBe('Lightroom Plugin');
    expect(container.querySelector('#build-stamp')!.textContent).toMatch(/^v0\.1\.0 · /);
    expect(container.querySelector('main.app-main')).not.toBeNull();
  });

  it('ignores "sync-applied": nothing listens and nothing changes', async () => {
    mock.on('load_manifest', () => manifest());
    const { container } = render(<AppRoot />);
    await advance(500);
    const before = container.innerHTML;
    const calls = mock.calls.length;
    expect(mock.listenerCount('sync-applied')).toBe(0);
    await act(async () => mock.fire('sync-applied', { pulled: 2, deleted: 0, conflicts: 0 }));
    await advance(0);
    expect(container.innerHTML).toBe(before);
    expect(mock.calls.length).toBe(calls);
  });
});

describe('workflow step', () => {
  it('moves to the film step on "Manual Entry"; the disabled card does nothing', async () => {
    mock.on('load_manifest', () => manifest({ photos: [{ path: '/a/01.tif' }] }));
    render(<AppRoot />);
    await advance(500);
    expect(screen.getByText('How would you like to add metadata to your 1 photo?')).toBeTruthy();
    const kvdata = document.getElementById('method-button-kvdata') as HTMLButtonElement;
    expect(kvdata.disabled).toBe(true);
    expect(kvdata.textContent).toContain('Coming Soon');
    await act(async () => fireEvent.click(document.getElementById('method-button-manual')!));
    expect(screen.getByText('Select Film')).toBeTruthy();
  });

  it('alerts about proprietary raw files and exits without touching the batch files when closed', async () => {
    mock.on('load_manifest', (args) =>
      manifest({
        photos: [{ path: '/scans/IMG_0001.CR2' }, { path: '/scans/IMG_0002.dng' }],
        lockFile: args.manifestPath ? '/tmp/kelvra/helper.lock' : null,
      }),
    );
    render(<AppRoot />);
    await advance(500);
    const alert = document.querySelector('.modal-content.modal-alert.modal-alert-error')!;
    expect(alert.querySelector('.modal-title')!.textContent).toBe('⚠️ Proprietary RAW Files Detected');
    const message = alert.querySelector('.modal-message')!.textContent!;
    expect(message).toContain('IMG_0001.CR2');
    expect(message).not.toContain('IMG_0002');
    await act(async () => fireEvent.click(screen.getByText('OK')));
    await advance(0);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
    expect(mock.callsOf('remove_lock_file')).toEqual([]);
  });

  it('keeps the raw-file alert open when a later load fails, so the batch cannot go on', async () => {
    mock.on('load_manifest', (args) => {
      if (args.manifestPath === '/gone.json') throw 'Manifest file not found: /gone.json';
      return manifest({ photos: [{ path: '/scans/IMG_0001.NEF' }] });
    });
    render(<AppRoot />);
    await advance(500);
    expect(document.querySelector('.modal-alert-error')).not.toBeNull();
    await act(async () => mock.fire('manifest-path', '/gone.json'));
    await advance(0);
    const alert = document.querySelector('.modal-alert-error')!;
    expect(alert).not.toBeNull();
    expect(alert.querySelector('.modal-message')!.textContent).toContain('IMG_0001.NEF');
    expect(screen.queryByText('Manual Entry')).not.toBeNull();
    await act(async () => fireEvent.click(document.querySelector('.modal-overlay')!));
    await advance(0);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
  });

  it.each([
    ['a manifest with no photos', manifest({ photos: [] })],
    ['a batch without raw files', manifest({ photos: [{ path: '/scans/01.dng' }] })],
    ['a manager mode', manifest({ mode: 'film' })],
  ])('keeps the raw-file alert and its batch when %s arrives later', async (_name, later) => {
    mock.on('load_manifest', (args) => (args.manifestPath ? later : manifest({ photos: [{ path: '/scans/IMG_0001.ARW' }] })));
    render(<AppRoot />);
    await advance(500);
    expect(document.querySelector('.modal-alert-error')).not.toBeNull();
    await act(async () => mock.fire('manifest-path', '/tmp/kelvra/later.json'));
    await advance(0);
    expect(mock.callsOf('load_manifest')).toHaveLength(2);
    const alert = document.querySelector('.modal-alert-error')!;
    expect(alert.querySelector('.modal-message')!.textContent).toContain('IMG_0001.ARW');
    expect(screen.getByText('How would you like to add metadata to your 1 photo?')).toBeTruthy();
    // Nothing gets past it: Escape leaves it, the retry and a sign-out under it leave it.
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
    expect(document.querySelector('.modal-alert-error')).not.toBeNull();
    mock.on('account_session_check', () => ({ signed_in: false, offline: false, session: null, signed_out_reason: 'EXPIRED', message: null }));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await advance(0);
    expect(document.querySelector('.modal-alert-error')).not.toBeNull();
    expect(mock.callsOf('exit_app')).toEqual([]);
    await act(async () => fireEvent.click(screen.getByText('OK')));
    await advance(0);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
  });

  it('the workflow step behind the raw-file alert is out of reach of the keyboard', async () => {
    mock.on('load_manifest', () => manifest({ photos: [{ path: '/scans/IMG_0001.CR3' }] }));
    render(<AppRoot />);
    await advance(500);
    expect(document.activeElement!.textContent).toBe('OK');
    expect(document.getElementById('method-button-manual')!.closest('[inert]')).not.toBeNull();
    expect(document.querySelector('header')!.closest('[inert]')).not.toBeNull();
    for (let i = 0; i < 4; i += 1) {
      await act(async () => fireEvent.keyDown(document.activeElement!, { key: 'Tab' }));
      expect(document.activeElement!.closest('.modal-content')).not.toBeNull();
    }
  });
});

describe('lock heartbeat and ending the batch', () => {
  const LOCK = '/tmp/kelvra/helper.lock';

  it('beats at once and every 5 seconds; cancel cleans up the event path, releases the lock and exits', async () => {
    mock.on('load_manifest', () => manifest({ lockFile: LOCK }));
    render(<AppRoot />);
    await act(async () => mock.fire('manifest-path', '/tmp/kelvra/manifest.json'));
    await advance(0);
    expect(mock.callsOf('update_lock_file')).toEqual([{ path: LOCK }]);
    await advance(4_999);
    expect(mock.callsOf('update_lock_file')).toHaveLength(1);
    await advance(1);
    expect(mock.callsOf('update_lock_file')).toHaveLength(2);
    await advance(10_000);
    expect(mock.callsOf('update_lock_file')).toHaveLength(4);

    await act(async () => fireEvent.click(screen.getByText('Cancel & Return to Lightroom')));
    await advance(0);
    const order = mock.calls.map((c) => c.cmd).filter((c) => c !== 'update_lock_file');
    const tail = order.slice(order.indexOf('cleanup_manifest_artifacts'));
    expect(tail[0]).toBe('cleanup_manifest_artifacts');
    expect(tail.indexOf('remove_lock_file')).toBeGreaterThan(0);
    expect(tail.indexOf('exit_app')).toBeGreaterThan(tail.indexOf('remove_lock_file'));
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([{ manifestPath: '/tmp/kelvra/manifest.json' }]);
    expect(mock.callsOf('remove_lock_file').every((a) => a.path === LOCK)).toBe(true);

    // Once released, the heartbeat is over.
    await advance(20_000);
    expect(mock.callsOf('update_lock_file')).toHaveLength(4);
  });

  it('cancel without a manifest-path event does no clean-up, only releases the lock and exits', async () => {
    mock.on('load_manifest', () => manifest({ lockFile: LOCK }));
    render(<AppRoot />);
    await advance(500);
    await act(async () => fireEvent.click(screen.getByText('Cancel & Return to Lightroom')));
    await advance(0);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
    expect(mock.callsOf('remove_lock_file').length).toBeGreaterThanOrEqual(1);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
  });

  it('a failed beat is logged and the beat goes on', async () => {
    mock.on('update_lock_file', () => {
      throw 'Failed to update lock file: Permission denied (os error 13)';
    });
    mock.on('load_manifest', () => manifest({ lockFile: LOCK }));
    render(<AppRoot />);
    await advance(500);
    await advance(10_000);
    expect(mock.callsOf('update_lock_file')).toHaveLength(3);
    expect(console.error).toHaveBeenCalledWith(
      'Failed to update helper lock file:',
      'Failed to update lock file: Permission denied (os error 13)',
    );
  });

  it('"Exit & Return to Lightroom" releases the lock and exits', async () => {
    mock.on('load_manifest', () => manifest({ mode: 'settings', lockFile: LOCK }));
    render(<AppRoot />);
    await advance(500);
    expect(mock.callsOf('update_lock_file')).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByText('Exit & Return to Lightroom')));
    await advance(0);
    expect(mock.callsOf('remove_lock_file')[0]).toEqual({ path: LOCK });
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
  });

  it('falls back to closing, then destroying the window when exit_app fails', async () => {
    mock.on('load_manifest', () => manifest({ mode: 'settings' }));
    mock.on('exit_app', () => {
      throw 'poisoned lock: another task failed inside';
    });
    mock.on('plugin:window|close', () => {
      throw 'Command plugin:window|close not allowed by ACL';
    });
    mock.on('plugin:window|destroy', () => null);
    render(<AppRoot />);
    await advance(500);
    await act(async () => fireEvent.click(screen.getByText('Exit & Return to Lightroom')));
    await advance(0);
    const exitCalls = mock.calls.map((c) => c.cmd).filter((c) => /exit_app|plugin:window\|(close|destroy)/.test(c));
    expect(exitCalls).toEqual(['exit_app', 'plugin:window|close', 'plugin:window|destroy']);
  });
});

describe('account re-check', () => {
  it('sends the user to the sign-in step when the session is gone, with the service message or a default', async () => {
    mock.on('load_manifest', () => manifest());
    render(<AppRoot />);
    await advance(500);
    expect(document.getElementById('method-step')).not.toBeNull();

    mock.on('account_session_check', () => ({
      signed_in: false,
      offline: false,
      session: null,
      signed_out_reason: 'INVALID_TOKEN',
      message: null,
    }));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await advance(0);
    expect(screen.getByText('Sign in to Kelvra')).toBeTruthy();
    expect(screen.getByText('You were signed out. Please sign in again.')).toBeTruthy();

    // While the sign-in step shows, nothing re-checks.
    const checks = mock.callsOf('account_session_check').length;
    await advance(600_000);
    expect(mock.callsOf('account_session_check')).toHaveLength(checks);
  });

  it('re-checks every ten minutes while signed in and ignores a failed check', async () => {
    mock.on('load_manifest', () => manifest());
    render(<AppRoot />);
    await advance(500);
    mock.on('account_session_check', () => {
      throw 'poisoned lock: another task failed inside';
    });
    await advance(600_000);
    expect(mock.callsOf('account_session_check')).toHaveLength(2);
    expect(console.error).toHaveBeenCalledWith('Account re-check failed:', 'poisoned lock: another task failed inside');
    expect(document.getElementById('method-step')).not.toBeNull();
  });
});
