// Drives the wizard through its steps with stand-in steps that report what
// the root handed them and complete with fixed results.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { AppRoot } from './AppRoot';
import { advance, click, walkToReview } from './root-test-kit';

const seen: Record<string, Record<string, any>> = {};

function stub(name: string, result: () => unknown) {
  return (props: Record<string, any>) => {
    seen[name] = props;
    return (
      <div data-stub={name}>
        <button onClick={() => props.onBack()}>{`${name} back`}</button>
        <button onClick={() => props.onComplete(result())}>{`${name} done`}</button>
      </div>
    );
  };
}

vi.mock('../features/film-step/FilmStep', () => ({
  FilmStep: stub('film', () => ({ manufacturer: 'Kodak', film_name: 'Tri-X', iso: '400', format: '35mm', film_stock_type: 'bw' })),
}));
vi.mock('../features/camera-step/CameraStep', () => ({
  CameraStep: stub('camera', () => ({ manufacturer: 'Nikon', model: 'F3' })),
}));
vi.mock('../features/lenses-step/LensesStep', () => ({
  LensesStep: stub('lenses', () => ({
    mode: 'single',
    singleLens: {
      name: 'Nikkor 50', lensName: 'Nikkor 50', manufacturer: 'Nikon', model: 'Nikkor 50mm f/1.4', focalMin: '50', focalMax: '50',
      focalLength: '50', focalLengthMin: '50', focalLengthMax: '50', apertureMax: '1.4', apertureMin: '16', maxAperture: '1.4',
      lensSerial: '', presetName: 'Nikkor 50',
    },
    availableLenses: [],
    lensAssignments: {},
  })),
}));
vi.mock('../features/review/ReviewStep', () => ({
  ReviewStep: (props: Record<string, any>) => {
    seen.review = props;
    return (
      <div data-stub="review">
        <button onClick={() => props.onBack()}>review back</button>
        <button onClick={() => void props.onReleaseLock()}>review release</button>
        <button onClick={() => props.onComplete()}>review done</button>
      </div>
    );
  },
}));

let mock: MockBridge;
const LOCK = '/tmp/kelvra/helper.lock';
const photos = ['/scans/01.tif', '/scans/02.tif'];


beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-10T23:30:00Z'));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  mock = installMockBridge();
  for (const cmd of ['update_lock_file', 'remove_lock_file', 'exit_app', 'sync_now', 'cleanup_manifest_artifacts']) {
    mock.on(cmd, () => null);
  }
  mock.on('account_session_check', () => ({ signed_in: false, offline: false, session: null, signed_out_reason: null, message: null }));
  mock.on('load_manifest', () => ({
    timestamp: 't',
    photos: photos.map((path) => ({ path })),
    session_id: 'sess-9',
    output_dir: '/tmp/out',
    lockFile: LOCK,
  }));
  for (const k of Object.keys(seen)) delete seen[k];
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('wizard', () => {
  it('hands each step what the one before produced, and the review everything it needs', async () => {
    render(<AppRoot />);
    await advance(500);
    await click('Manual Entry');
    expect(seen.film).toMatchObject({ photos, importMethod: 'manual', initialData: null, transitionDirection: 'forward' });

    await click('film done');
    expect(seen.camera).toMatchObject({ selectedFilmFormat: '35mm', initialData: undefined });

    await click('camera done');
    expect(seen.lenses).toMatchObject({
      cameraData: { make: 'Nikon', model: 'F3', serial: '' },
      filmData: { format: '35mm' },
      initialData: undefined,
      animateBottomNav: true,
    });

    await click('lenses done');
    expect(seen.review).toMatchObject({
      photos,
      filmData: { film_name: 'Tri-X' },
      cameraData: { make: 'Nikon', model: 'F3', serial: '' },
      lensData: {
        mode: 'single',
        singleLens: { name: 'Nikkor 50', manufacturer: 'Nikon', model: 'Nikkor 50mm f/1.4', focalMin: '50', focalMax: '50', apertureMax: '1.4', apertureMin: '16' },
      },
      destinationSettings: { destinationType: 'overwrite', dateValue: 'today', customDateValue: '2026-03-10' },
      dateSettings: { dateValue: 'today', customDateValue: '2026-03-10' },
      helperMode: true,
      sessionId: 'sess-9',
      outputDir: '/tmp/out',
    });

    // Date settings survive going back and forth.
    await act(async () => seen.review.onDateSettingsChange({ dateValue: 'custom_date', customDateValue: '1999-07-01' }));
    await click('review back');
    expect(seen.lenses.transitionDirection).toBe('backward');
    expect(seen.lenses.initialData).toMatchObject({ mode: 'single', singleLens: { name: 'Nikkor 50', focalMin: '50', apertureMin: '16' } });
    await click('lenses back');
    expect(seen.camera.initialData).toEqual({ manufacturer: 'Nikon', model: 'F3', serial: '' });
    await click('camera done');
    await click('lenses done');
    expect(seen.review.dateSettings).toEqual({ dateValue: 'custom_date', customDateValue: '1999-07-01' });
  });

  it('releases the lock once for the review, then finishes by exiting', async () => {
    render(<AppRoot />);
    await advance(500);
    await walkToReview();
    const beats = mock.callsOf('update_lock_file').length;
    await click('review release');
    const removals = mock.callsOf('remove_lock_file').length;
    expect(removals).toBeGreaterThanOrEqual(1);
    await click('review release');
    expect(mock.callsOf('remove_lock_file')).toHaveLength(removals);
    await advance(15_000);
    expect(mock.callsOf('update_lock_file')).toHaveLength(beats);
    await click('review done');
    expect(mock.callsOf('exit_app')).toHaveLength(1);
  });

  it('restarts at the workflow step with empty step data when a new batch arrives', async () => {
    render(<AppRoot />);
    await advance(500);
    await click('Manual Entry');
    await click('film done');
    await click('camera done');
    window.localStorage.setItem('filmstrip-selection', '[0]');
    await act(async () => mock.fire('manifest-path', '/tmp/kelvra/next.json'));
    await advance(0);
    expect(document.getElementById('method-step')).not.toBeNull();
    expect(window.localStorage.getItem('filmstrip-selection')).toBeNull();
    await click('Manual Entry');
    expect(seen.film.initialData).toBeNull();
    await click('film done');
    expect(seen.camera.initialData).toBeUndefined();
  });
});
