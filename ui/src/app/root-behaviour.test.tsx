// The root's quieter duties, each with stand-in screens that show what the
// root handed them and call back into it: the account gate's notice and
// reload, the update notice's inputs and actions, the frame selector's
// storage, the end of the heartbeat, and the early "manifest-path" event.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { installMockBridge, type MockBridge } from '../test/mock-bridge';
import type { Manifest } from '../types/backend';
import { AppRoot } from './AppRoot';
import { listenForManifestPath } from './manifest-path-listener';
import { advance, click, resetPage, SIGNED_IN, UPDATE_OFFERED, walkToReview } from './root-test-kit';

const seen: Record<string, Record<string, any>> = {};
const renders: Record<string, Record<string, any>[]> = {};
/** How many times each stand-in screen was mounted. */
const mounts: Record<string, number> = {};

function stub(name: string, result: () => unknown = () => undefined) {
  return (props: Record<string, any>) => {
    useState(() => (mounts[name] = (mounts[name] ?? 0) + 1));
    seen[name] = props;
    (renders[name] ??= []).push(props);
    return (
      <div data-stub={name}>
        {props.onBack && <button onClick={() => props.onBack()}>{`${name} back`}</button>}
        {props.onComplete && <button onClick={() => props.onComplete(result())}>{`${name} done`}</button>}
      </div>
    );
  };
}

vi.mock('../features/film-step/FilmStep', () => ({
  FilmStep: stub('film', () => ({ manufacturer: 'Ilford', film_name: 'HP5', iso: '400', format: '35mm', film_stock_type: 'bw' })),
}));
vi.mock('../features/camera-step/CameraStep', () => ({
  CameraStep: stub('camera', () => ({ manufacturer: 'Leica', model: 'M6', serial: '1' })),
}));
vi.mock('../features/lenses-step/LensesStep', () => ({
  LensesStep: stub('lenses', () => ({
    mode: 'multiple',
    availableLenses: [{ id: 'a', name: 'Summicron 35', manufacturer: 'Leica', focalMin: '35', apertureMax: '2' }],
    lensAssignments: { '0': 'a', '1': 'a' },
  })),
}));
vi.mock('../features/review/ReviewStep', () => ({ ReviewStep: stub('review') }));
vi.mock('../features/sign-in/SignInScreen', () => ({
  SignInScreen: (props: Record<string, any>) => {
    seen.signin = props;
    return (
      <div data-stub="signin">
        <p data-notice>{props.notice ?? ''}</p>
        <button onClick={() => props.onSignedIn()}>sign in</button>
      </div>
    );
  },
}));
vi.mock('../features/update-notice/UpdateBanner', () => ({
  UpdateBanner: (props: Record<string, any>) => {
    seen.banner = props;
    return (
      <div data-stub="banner">
        <button onClick={() => props.onInstallerOpened('/root/Downloads/kelvra.deb')}>installer opened</button>
        <button onClick={() => props.onSkip(props.result.latest.version)}>skip</button>
        <button onClick={() => props.onDismiss()}>later</button>
      </div>
    );
  },
}));

const EVENT_PATH = '/tmp/kelvra/manifest.json';
const LOCK = '/tmp/kelvra/helper.lock';
const photos = ['/scans/01.tif', '/scans/02.tif'];

function manifest(over: Partial<Manifest> = {}): Manifest {
  return {
    timestamp: 't',
    photos: photos.map((path) => ({ path })),
    session_id: 's',
    output_dir: '/tmp/out',
    mode: null,
    lockFile: LOCK,
    ...over,
  };
}

let mock: MockBridge;

async function fire(event: string, payload: unknown) {
  await act(async () => mock.fire(event, payload));
  await advance(0);
}
async function signOutByRecheck(message: string | null) {
  mock.on('account_session_check', () => ({ ...SIGNED_IN, signed_in: false, signed_out_reason: 'EXPIRED', message }));
  await act(async () => window.dispatchEvent(new Event('focus')));
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['error', 'warn', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  mock = installMockBridge();
  for (const cmd of ['update_lock_file', 'remove_lock_file', 'exit_app', 'sync_now', 'cleanup_manifest_artifacts', 'debug_log_info']) {
    mock.on(cmd, () => null);
  }
  mock.on('account_session_check', () => SIGNED_IN);
  mock.on('check_for_updates', () => UPDATE_OFFERED);
  mock.on('skip_update_version', () => null);
  mock.on('load_manifest', () => manifest());
  for (const k of Object.keys(seen)) delete seen[k];
  for (const k of Object.keys(renders)) delete renders[k];
  for (const k of Object.keys(mounts)) delete mounts[k];
});

afterEach(resetPage);

describe('the account gate', () => {
  it.each([
    [null, 'You were signed out. Please sign in again.'],
    ['Your session has ended on another device.', 'Your session has ended on another device.'],
  ])('a re-check that finds the session gone shows the notice (message %s)', async (message, notice) => {
    render(<AppRoot />);
    await advance(500);
    await signOutByRecheck(message);
    expect(document.querySelector('[data-notice]')!.textContent).toBe(notice);
  });

  it('a start-up check that finds the user signed out starts no sync and still lets the wizard start', async () => {
    mock.on('account_session_check', () => ({ ...SIGNED_IN, signed_in: false, signed_out_reason: 'REVOKED', message: null }));
    render(<AppRoot />);
    await advance(500);
    expect(mock.callsOf('sync_now')).toEqual([]);
    expect(document.getElementById('method-step')).not.toBeNull();
  });

  it('signing in loads the manifest again with the event path, clears the notice and syncs', async () => {
    mock.on('load_manifest', (args) => {
      throw args.manifestPath ? `Manifest file not found: ${args.manifestPath}` : 'No manifest path provided (use --manifest or KELVRA_MANIFEST env var)';
    });
    render(<AppRoot />);
    await advance(500);
    await fire('manifest-path', EVENT_PATH);
    expect(mock.callsOf('load_manifest')).toEqual([{ manifestPath: null }, { manifestPath: EVENT_PATH }]);
    await signOutByRecheck(null);
    const syncs = mock.callsOf('sync_now').length;

    mock.on('load_manifest', () => manifest());
    mock.on('account_session_check', () => SIGNED_IN);
    await click('sign in');
    expect(mock.callsOf('load_manifest')[2]).toEqual({ manifestPath: EVENT_PATH });
    expect(mock.callsOf('sync_now')).toHaveLength(syncs + 1);
    expect(document.getElementById('method-step')).not.toBeNull();
    await signOutByRecheck(null);
    expect(seen.signin.notice).toBe('You were signed out. Please sign in again.');
  });

  const SIGNED_OUT = { ...SIGNED_IN, signed_in: false };

  it('a user who never signed in keeps working: re-checks that find no session change nothing', async () => {
    mock.on('account_session_check', () => SIGNED_OUT);
    render(<AppRoot />);
    await advance(500);
    await walkToReview();
    await act(async () => window.dispatchEvent(new Event('focus')));
    await advance(600_000);
    expect(mock.callsOf('account_session_check').length).toBeGreaterThanOrEqual(3);
    expect(document.querySelector('[data-stub="signin"]')).toBeNull();
    expect(document.querySelector('[data-stub="review"]')).not.toBeNull();
  });

  it.each([
    ['the last check said signed in', SIGNED_IN, { ...SIGNED_OUT, signed_out_reason: null }],
    ['the reply carries a sign-out reason', SIGNED_OUT, { ...SIGNED_OUT, signed_out_reason: 'REVOKED' }],
  ])('a session that ended mid-batch (%s): signing in again brings back the step as it was', async (_w, atStart, recheck) => {
    mock.on('account_session_check', () => atStart);
    render(<AppRoot />);
    await advance(500);
    for (const text of ['Manual Entry', 'film done', 'camera done']) await click(text);
    expect(mounts.lenses).toBe(1);

    mock.on('account_session_check', () => recheck);
    await act(async () => window.dispatchEvent(new Event('focus')));
    await advance(0);
    // The sign-in screen shows; the step stays mounted under it, out of sight.
    expect(document.querySelector('[data-stub="signin"]')).not.toBeNull();
    const wizard = document.querySelector('[data-stub="lenses"]')!.closest<HTMLElement>('.app-wizard')!;
    expect(wizard.hidden).toBe(true);

    mock.on('account_session_check', () => SIGNED_IN);
    await click('sign in');
    expect(document.querySelector('[data-stub="signin"]')).toBeNull();
    expect(wizard.hidden).toBe(false);
    expect(mounts.lenses).toBe(1);
    expect(seen.lenses.filmData).toMatchObject({ manufacturer: 'Ilford', film_name: 'HP5' });
    expect(seen.lenses.cameraData).toEqual({ make: 'Leica', model: 'M6', serial: '1' });
    await click('lenses done');
    expect(seen.review.lensData.mode).toBe('multiple');
  });

  it('signing in with a batch already loaded does not load it again', async () => {
    render(<AppRoot />);
    await advance(500);
    await signOutByRecheck(null);
    await click('sign in');
    expect(mock.callsOf('load_manifest')).toHaveLength(1);
    expect(document.getElementById('method-step')).not.toBeNull();
  });
});

describe('the update notice', () => {
  async function toFilmStep() {
    render(<AppRoot />);
    await advance(500);
    await click('Manual Entry');
  }

  it('may install on the workflow step and in a manager, not from the film step on; the hint follows', async () => {
    const now = 'The installer will open and this window will close so the update can replace it.';
    const later = 'Finish or cancel this batch first. The installer is saved in your Downloads folder.';
    render(<AppRoot />);
    await advance(500);
    expect([seen.banner.canInstallNow, seen.banner.installHint]).toEqual([true, now]);
    await click('Manual Entry');
    expect([seen.banner.canInstallNow, seen.banner.installHint]).toEqual([false, later]);
    await click('film back');
    expect([seen.banner.canInstallNow, seen.banner.installHint]).toEqual([true, now]);
    await fire('manifest-path', '/tmp/kelvra/settings.json');
    mock.on('load_manifest', () => manifest({ mode: 'settings' }));
    await fire('manifest-path', '/tmp/kelvra/settings.json');
    expect([seen.banner.canInstallNow, seen.banner.installHint]).toEqual([true, now]);
  });

  it('an installer opened during a batch cancels it 800 ms later: clean-up, release, exit, no results', async () => {
    await toFilmStep();
    await fire('manifest-path', EVENT_PATH);
    await click('Manual Entry');
    await click('installer opened');
    await advance(799);
    expect(mock.callsOf('exit_app')).toEqual([]);
    await advance(1);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([{ manifestPath: EVENT_PATH }]);
    expect(mock.callsOf('remove_lock_file')).toContainEqual({ path: LOCK });
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(mock.callsOf('write_results')).toEqual([]);
  });

  it('an installer opened in a manager finishes instead: no clean-up', async () => {
    mock.on('load_manifest', () => manifest({ mode: 'camera' }));
    render(<AppRoot />);
    await fire('manifest-path', EVENT_PATH);
    await click('installer opened');
    await advance(800);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
  });

  it.each([
    ['succeeds', () => null],
    ['fails', () => {
      throw 'poisoned lock: another task failed inside';
    }],
  ])('"Skip this version" calls skip_update_version and hides the notice when it %s', async (_n, answer) => {
    mock.on('skip_update_version', answer);
    render(<AppRoot />);
    await advance(500);
    await click('skip');
    expect(mock.callsOf('skip_update_version')).toEqual([{ version: '0.2.0' }]);
    expect(document.querySelector('[data-stub="banner"]')).toBeNull();
  });

  it('"Later" hides it for the run without calling anything', async () => {
    render(<AppRoot />);
    await advance(500);
    const calls = mock.calls.length;
    await click('later');
    expect(document.querySelector('[data-stub="banner"]')).toBeNull();
    expect(mock.calls.slice(calls).map((c) => c.cmd)).toEqual([]);
  });

  it('a failed start-up check is a console warning, not an error, and shows no notice', async () => {
    mock.on('check_for_updates', () => {
      throw 'poisoned lock: another task failed inside';
    });
    render(<AppRoot />);
    await advance(500);
    expect(console.warn).toHaveBeenCalledWith('Update check failed:', 'poisoned lock: another task failed inside');
    expect(console.error).not.toHaveBeenCalledWith('Update check failed:', expect.anything());
    expect(document.querySelector('[data-stub="banner"]')).toBeNull();
  });
});

describe('ending the batch', () => {
  const ITEMS = ['filmstrip-lens-assignments', 'filmstrip-available-lenses', 'filmstrip-selection'];

  it.each([
    ['cancel', 'Cancel & Return to Lightroom'],
    ['finish', 'review done'],
  ])('%s removes the frame selector state before exiting', async (_n, button) => {
    render(<AppRoot />);
    await advance(500);
    await walkToReview();
    for (const item of ITEMS) window.localStorage.setItem(item, '{}');
    window.localStorage.setItem('filmstrip-invert-previews', 'true');
    let atExit: (string | null)[] = [];
    mock.on('exit_app', () => {
      atExit = ITEMS.map((i) => window.localStorage.getItem(i));
      return null;
    });
    await click(button);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(atExit).toEqual([null, null, null]);
    expect(window.localStorage.getItem('filmstrip-invert-previews')).toBe('true');
  });

  it('the heartbeat ends with a removal of its lock: when the lock file changes and when the page closes', async () => {
    const view = render(<AppRoot />);
    await advance(500);
    expect(mock.callsOf('update_lock_file')).toEqual([{ path: LOCK }]);
    expect(mock.callsOf('remove_lock_file')).toEqual([]);
    mock.on('load_manifest', () => manifest({ lockFile: '/tmp/kelvra/next.lock' }));
    await fire('manifest-path', '/tmp/kelvra/next.json');
    expect(mock.callsOf('remove_lock_file')).toEqual([{ path: LOCK }]);
    expect(mock.callsOf('update_lock_file').at(-1)).toEqual({ path: '/tmp/kelvra/next.lock' });
    view.unmount();
    expect(mock.callsOf('remove_lock_file')).toEqual([{ path: LOCK }, { path: '/tmp/kelvra/next.lock' }]);
    const beats = mock.callsOf('update_lock_file').length;
    await advance(20_000);
    expect(mock.callsOf('update_lock_file')).toHaveLength(beats);
  });
});

describe('cancel while photos are being written', () => {
  async function runUnderWay() {
    render(<AppRoot />);
    await advance(500);
    await fire('manifest-path', EVENT_PATH);
    await walkToReview();
    const control = seen.review.runControl;
    await act(async () => {
      control.begin(3);
      control.wrote(1);
    });
    return control;
  }

  it('asks first; "Keep Writing" lets the run go on', async () => {
    const control = await runUnderWay();
    await click('Cancel & Return to Lightroom');
    expect(screen.getByText('Stop writing?')).toBeTruthy();
    expect(screen.getByText('1 of 3 photos are already written.')).toBeTruthy();
    await act(async () => control.wrote(2));
    expect(screen.getByText('2 of 3 photos are already written.')).toBeTruthy();
    await click('Keep Writing');
    expect(screen.queryByText('Stop writing?')).toBeNull();
    expect(control.snapshot().stopping).toBe(false);
    expect(mock.callsOf('exit_app')).toEqual([]);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
  });

  it('a stop waits for the run to write its results, then releases the lock and exits without clean-up', async () => {
    const control = await runUnderWay();
    await click('Cancel & Return to Lightroom');
    await click('Stop & Return to Lightroom');
    expect(control.snapshot().stopping).toBe(true);
    // The photo in flight is still being written.
    await advance(10_000);
    expect(mock.callsOf('exit_app')).toEqual([]);
    await click('Cancel & Return to Lightroom');
    expect(screen.queryByText('Stop writing?')).toBeNull();
    await act(async () => control.end(true));
    await advance(0);
    expect(mock.callsOf('remove_lock_file')).toContainEqual({ path: LOCK });
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
  });

  it('a stop whose results could not be written keeps the window open', async () => {
    const control = await runUnderWay();
    await click('Cancel & Return to Lightroom');
    await click('Stop & Return to Lightroom');
    await act(async () => control.end(false));
    await advance(0);
    expect(mock.callsOf('exit_app')).toEqual([]);
  });

  it("the window's close button asks as Cancel does; the system's request to end stops without asking", async () => {
    const control = await runUnderWay();
    await fire('stop-requested', { reason: 'close' });
    expect(screen.getByText('Stop writing?')).toBeTruthy();
    await click('Keep Writing');
    expect(control.snapshot().stopping).toBe(false);
    await fire('stop-requested', { reason: 'signal', why: 'the system asked the app to end (SIGTERM)' });
    expect(screen.queryByText('Stop writing?')).toBeNull();
    expect(control.snapshot().stopping).toBe(true);
    expect(control.stopCause()).toBe('the system asked the app to end (SIGTERM)');
    expect(mock.callsOf('exit_app')).toEqual([]);
    await act(async () => control.end(true));
    await advance(0);
    expect(mock.callsOf('remove_lock_file')).toContainEqual({ path: LOCK });
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
  });

  it('a request to stop outside a run ends the app without clean-up', async () => {
    const control = await runUnderWay();
    await act(async () => control.end(true));
    await fire('stop-requested', { reason: 'close' });
    expect(screen.queryByText('Stop writing?')).toBeNull();
    expect(mock.callsOf('exit_app')).toHaveLength(1);
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([]);
  });

  it('after the run, Cancel cleans up and exits at once, as before it', async () => {
    const control = await runUnderWay();
    await act(async () => control.end(true));
    await click('Cancel & Return to Lightroom');
    expect(screen.queryByText('Stop writing?')).toBeNull();
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([{ manifestPath: EVENT_PATH }]);
    expect(mock.callsOf('exit_app')).toHaveLength(1);
  });
});

describe('a file listed twice', () => {
  it('is named once in the raw-file alert', async () => {
    mock.on('load_manifest', () => manifest({ photos: ['/scans/a.nef', '/scans/b.tif', '/scans/a.nef'].map((path) => ({ path })) }));
    render(<AppRoot />);
    await advance(500);
    expect(screen.getByRole('alertdialog').textContent).toMatch(/before processing:\s*a\.nef\s*Please use/);
  });

  it('is one photo for every step; the review also gets every entry for the results', async () => {
    mock.on('load_manifest', () => manifest({ photos: ['/scans/01.tif', '/scans/02.tif', '/scans/01.tif'].map((path) => ({ path })) }));
    render(<AppRoot />);
    await advance(500);
    expect(document.getElementById('method-step')!.textContent).toContain('your 2 photos?');
    await walkToReview();
    for (const step of ['film', 'camera', 'lenses', 'review']) expect(seen[step].photos).toEqual(['/scans/01.tif', '/scans/02.tif']);
    expect(seen.review.batchPaths).toEqual(['/scans/01.tif', '/scans/02.tif', '/scans/01.tif']);
  });
});

describe('values handed to the steps', () => {
  it('stay the same objects across renders that do not change their inputs', async () => {
    render(<AppRoot />);
    await advance(500);
    await walkToReview();
    await click('review back');
    // The lenses step again, with the lens data it handed on; a render of the
    // root for something else (the update notice going away) keeps its inputs.
    const before = renders.lenses.at(-1)!;
    await click('later');
    const after = renders.lenses.at(-1)!;
    expect(after).not.toBe(before);
    for (const key of ['photos', 'initialData', 'cameraData', 'filmData', 'onBack', 'onComplete']) {
      expect(after[key], key).toBe(before[key]);
    }
    expect(after.initialData).toMatchObject({ mode: 'multiple', lensAssignments: { '0': { id: 'lens-0' } } });

    await click('lenses done');
    const review = seen.review;
    await act(async () => review.onDateSettingsChange({ ...review.dateSettings, frameDates: { '0': '2001-01-01' } }));
    expect(seen.review).not.toBe(review);
    for (const key of ['photos', 'lensData', 'destinationSettings', 'onReleaseLock', 'onComplete']) {
      expect(seen.review[key], key).toBe(review[key]);
    }
    await act(async () => seen.review.onDateSettingsChange({ dateValue: 'custom_date', customDateValue: '1999-07-01' }));
    expect(seen.review.destinationSettings).toEqual({ destinationType: 'overwrite', dateValue: 'custom_date', customDateValue: '1999-07-01' });
    expect(seen.review.lensData).toBe(review.lensData);
  });
});

describe('the early "manifest-path" event', () => {
  it('an event that came before the root mounted loads the batch at once, and polling stays the fallback', async () => {
    listenForManifestPath();
    await act(async () => {});
    mock.fire('manifest-path', EVENT_PATH);
    render(<AppRoot />);
    await advance(0);
    expect(mock.callsOf('load_manifest')).toEqual([{ manifestPath: EVENT_PATH }]);
    expect(document.getElementById('method-step')).not.toBeNull();
    expect(mock.listenerCount('manifest-path')).toBe(1);
    // The batch is settled, so the poll at 500 ms has nothing to do.
    await advance(5_000);
    expect(mock.callsOf('load_manifest')).toHaveLength(1);
    // Cancel knows the path came by the event.
    await click('Cancel & Return to Lightroom');
    expect(mock.callsOf('cleanup_manifest_artifacts')).toEqual([{ manifestPath: EVENT_PATH }]);
  });

  it('without an early event the root listens itself, and the listener goes with it', async () => {
    const view = render(<AppRoot />);
    await advance(0);
    expect(mock.listenerCount('manifest-path')).toBe(1);
    expect(mock.callsOf('load_manifest')).toEqual([]);
    await advance(500);
    expect(mock.callsOf('load_manifest')).toEqual([{ manifestPath: null }]);
    view.unmount();
    await advance(0);
    expect(mock.listenerCount('manifest-path')).toBe(0);
  });
});
