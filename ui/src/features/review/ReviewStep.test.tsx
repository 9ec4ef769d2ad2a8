import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import type { DateSettings, ReviewLensData } from '../../types/wizard';
import { ReviewStep, type ReviewStepProps } from './ReviewStep';
import { createRunControl } from './run-control';

let mock: MockBridge;
const film = { manufacturer: 'Kodak', film_name: 'Portra', iso: '400', format: 'medium_format', film_stock_type: 'Colour Negative (C-41)' };
const camera = { make: 'Canon', model: 'AE-1', serial: '' };
const single: ReviewLensData = {
  mode: 'single',
  singleLens: { name: 'Zeiss', manufacturer: 'Zeiss', model: 'Zeiss', focalMin: '50', focalLength: '50', apertureMax: '1.8', lensSerial: '' },
};

function Harness(props: Partial<ReviewStepProps> & { initialDates?: DateSettings }) {
  const [dates, setDates] = useState<DateSettings>(props.initialDates ?? { dateValue: 'custom_date', customDateValue: '2024-05-03' });
  return (
    <ReviewStep
      photos={props.photos ?? ['/scans/a.jpg', '/scans/b.jpg', '/scans/c.jpg']}
      batchPaths={props.batchPaths}
      runControl={props.runControl}
      filmData={film}
      cameraData={camera}
      lensData={props.lensData ?? single}
      destinationSettings={{ destinationType: 'overwrite', dateValue: dates.dateValue, customDateValue: dates.customDateValue }}
      dateSettings={dates}
      onDateSettingsChange={setDates}
      transitionDirection="forward"
      helperMode
      sessionId="sess-1"
      outputDir={props.outputDir === undefined ? '/out' : props.outputDir}
      onBack={props.onBack ?? (() => {})}
      onComplete={props.onComplete ?? (() => {})}
      onReleaseLock={props.onReleaseLock ?? (async () => {})}
    />
  );
}

async function settle() {
  for (let i = 0; i < 20; i += 1) await act(async () => {});
}

async function apply() {
  await act(async () => fireEvent.click(screen.getByText('Apply Metadata →')));
  await settle();
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  mock = installMockBridge();
  for (const cmd of ['debug_log_info', 'debug_log_error', 'debug_log_warning', 'record_preset_usage', 'write_results']) mock.on(cmd, () => null);
  mock.on('get_debug_log_path', () => '/home/u/Kelvra/Logs/run.log');
  mock.on('load_custom_config', () => '');
  mock.on('generate_previews', () => ({}));
  mock.on('write_metadata', () => 1);
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the apply run', () => {
  it("sends each photo's log lines after its write, keeping every line and their order", async () => {
    render(<Harness photos={['/scans/a.jpg', '/scans/b.jpg']} />);
    await settle();
    await apply();
    const seq = mock.calls
      .filter((c) => c.cmd === 'write_metadata' || c.cmd === 'debug_log_info')
      .map((c) => (c.cmd === 'write_metadata' ? `write ${(c.args.photoPaths as string[])[0]}` : String(c.args.info)));
    const writeA = seq.indexOf('write /scans/a.jpg');
    const writeB = seq.indexOf('write /scans/b.jpg');
    const at = (text: string) => seq.findIndex((l) => l.includes(text));
    // A photo's lines (built before its write) go out after the write has been handed over…
    expect(writeA).toBeGreaterThanOrEqual(0);
    expect(at('[1/2] Writing metadata to: /scans/a.jpg')).toBeGreaterThan(writeA);
    expect(at('[1] Metadata object:')).toBeGreaterThan(writeA);
    // …and before the next photo's own; the line of a finished write goes out with the next write.
    expect(at('[1] Successfully wrote metadata')).toBeGreaterThan(writeB);
    expect(at('[1] Successfully wrote metadata')).toBeLessThan(at('[2/2] Writing metadata to: /scans/b.jpg'));
    expect(at('[2] Successfully wrote metadata')).toBeLessThan(at('=== Metadata Application Complete ==='));
    // Every line, in the order it was made.
    const lines = seq.filter((l) => !l.startsWith('write '));
    expect(lines.filter((l) => l.includes('Writing metadata to:'))).toHaveLength(2);
    expect(lines.filter((l) => l.includes('Successfully wrote metadata in'))).toHaveLength(2);
    expect(at('BATCH: Processing photo [0]')).toBeLessThan(at('[1/2] Writing metadata to'));
  });

  it('a run that fails unexpectedly still sends the lines it held', async () => {
    // The run asks whether to stop before each photo: the second ask fails.
    const control = createRunControl();
    let asked = 0;
    control.stopRequested = () => {
      asked += 1;
      if (asked > 1) throw new Error('broken control');
      return false;
    };
    render(<Harness photos={['/scans/a.jpg', '/scans/b.jpg']} runControl={control} />);
    await settle();
    await apply();
    const infos = mock.callsOf('debug_log_info').map((c) => String(c.info));
    expect(infos.some((l) => l.includes('[1] Successfully wrote metadata in'))).toBe(true);
    expect(mock.callsOf('write_results')[0].results).toMatchObject({ status: 'error', error: 'broken control' });
  });

  it('stopped while a photo is in flight: that photo is finished, the rest skipped, and the results say so', async () => {
    const pending: (() => void)[] = [];
    mock.on('write_metadata', () => new Promise((resolve) => pending.push(() => resolve(1))));
    const control = createRunControl();
    const seen: unknown[] = [];
    control.subscribe(() => seen.push(control.snapshot()));
    const photos = ['/scans/a.jpg', '/scans/b.jpg', '/scans/c.jpg', '/scans/d.jpg'];
    render(<Harness photos={photos} runControl={control} />);
    await settle();
    await apply();
    expect(control.snapshot()).toEqual({ active: true, written: 0, total: 4, stopping: false });
    pending.shift()!();
    await settle();
    expect(control.snapshot().written).toBe(1);
    expect(mock.callsOf('write_metadata')).toHaveLength(2);

    // b.jpg is in flight when the user stops.
    let stopped: boolean | undefined;
    void control.stop().then((written) => (stopped = written));
    await settle();
    // The label follows the run a few times a second.
    expect(await screen.findByText('Stopping after b.jpg…')).toBeTruthy();
    expect(mock.callsOf('write_results')).toHaveLength(0);
    pending.shift()!();
    await settle();

    expect(mock.callsOf('write_metadata').map((w) => w.photoPaths)).toEqual([['/scans/a.jpg'], ['/scans/b.jpg']]);
    const [call] = mock.callsOf('write_results');
    const results = call.results as { status: string; error: string; processed_photos: { original_path: string; status: string }[] };
    expect(results.status).toBe('error');
    expect(results.error).toBe('Stopped by the user after 2 of 4 photos had been written');
    expect(results.processed_photos.map((p) => [p.original_path, p.status])).toEqual([
      ['/scans/a.jpg', 'success'],
      ['/scans/b.jpg', 'success'],
      ['/scans/c.jpg', 'skipped'],
      ['/scans/d.jpg', 'skipped'],
    ]);
    expect(stopped).toBe(true);
    expect(control.snapshot().active).toBe(false);
    expect(seen).toContainEqual({ active: true, written: 2, total: 4, stopping: true });
    // The panel says it was stopped, and how far the run got.
    expect(screen.queryByText('All Done!')).toBeNull();
    expect(screen.getByText('Stopped')).toBeTruthy();
    expect(screen.getByText('Stopped by the user after 2 of 4 photos had been written')).toBeTruthy();
  });

  it('stopped because the system asked the app to end: the results and the panel name the signal', async () => {
    let release: () => void = () => {};
    mock.on('write_metadata', () => new Promise((resolve) => (release = () => resolve(1))));
    const control = createRunControl();
    render(<Harness runControl={control} />);
    await settle();
    await apply();
    void control.stop('the system asked the app to end (SIGTERM)');
    // A second request (the user's Stop) does not change what asked first.
    void control.stop();
    release();
    await settle();
    const text = 'Stopped after 1 of 3 photos had been written: the system asked the app to end (SIGTERM)';
    expect((mock.callsOf('write_results')[0].results as { error: string }).error).toBe(text);
    expect(screen.getByText('Stopped')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('a stop whose results cannot be written says so to the one who asked', async () => {
    mock.on('write_results', () => {
      throw 'Failed to write results: No space left on device (os error 28)';
    });
    const control = createRunControl();
    let release: () => void = () => {};
    mock.on('write_metadata', () => new Promise((resolve) => (release = () => resolve(1))));
    render(<Harness runControl={control} />);
    await settle();
    await apply();
    const stopped = control.stop();
    release();
    await settle();
    expect(await stopped).toBe(false);
    expect(screen.getByText(/Failed to write results: .*No space left on device/)).toBeTruthy();
    expect(screen.queryByText('All Done!')).toBeNull();
    expect(screen.getByText('Stopped by the user after 1 of 3 photos had been written')).toBeTruthy();
  });

  it('a batch in which no photo could be written says so, on the panel and in the results', async () => {
    mock.on('write_metadata', (args) => {
      throw `ExifTool error for ${(args.photoPaths as string[])[0]}: Error: File not found`;
    });
    render(<Harness />);
    await settle();
    await apply();
    const results = mock.callsOf('write_results')[0].results as { status: string; error: string };
    expect(results).toMatchObject({ status: 'error', error: 'No photo could be written' });
    expect(screen.queryByText('All Done!')).toBeNull();
    expect(screen.getByRole('heading', { name: 'No photo could be written' })).toBeTruthy();
    expect(screen.getByText('0 of 3 photos have been successfully processed')).toBeTruthy();
    expect(document.querySelector('#review-success-container')?.className).toBe('review-success-container--none-written');
  });

  it('a file listed twice is written once; each of its entries gets that outcome', async () => {
    render(<Harness photos={['/scans/a.jpg', '/scans/b.jpg']} batchPaths={['/scans/a.jpg', '/scans/b.jpg', '/scans/a.jpg']} />);
    await settle();
    expect(screen.getByText('Review your settings and apply metadata to 2 photos')).toBeTruthy();
    await apply();
    expect(mock.callsOf('write_metadata').map((w) => w.photoPaths)).toEqual([['/scans/a.jpg'], ['/scans/b.jpg']]);
    const [call] = mock.callsOf('write_results');
    const results = call.results as { status: string; processed_photos: { original_path: string; status: string; metadata: unknown }[] };
    expect(results.status).toBe('success');
    expect(results.processed_photos.map((p) => [p.original_path, p.status])).toEqual([
      ['/scans/a.jpg', 'success'],
      ['/scans/a.jpg', 'success'],
      ['/scans/b.jpg', 'success'],
    ]);
    expect(results.processed_photos[1].metadata).toEqual(results.processed_photos[0].metadata);
  });

  it('writes photo by photo, goes on after a failure and says how many succeeded', async () => {
    mock.on('write_metadata', (args) => {
      const [path] = args.photoPaths as string[];
      if (path === '/scans/<em>odd&amp;.jpg') throw 'ExifTool error for /scans/<em>odd&amp;.jpg: Not a valid JPG';
      return 1;
    });
    const release = vi.fn(async () => {});
    render(<Harness photos={['/scans/a.jpg', '/scans/<em>odd&amp;.jpg', '/scans/c.jpg']} onReleaseLock={release} />);
    await settle();
    await apply();

    const writes = mock.callsOf('write_metadata');
    expect(writes.map((w) => w.photoPaths)).toEqual([['/scans/a.jpg'], ['/scans/<em>odd&amp;.jpg'], ['/scans/c.jpg']]);
    expect(writes.map((w) => (w.metadata as Record<string, unknown>).date_time_original)).toEqual([
      '2024:05:03 00:00:00',
      '2024:05:03 00:00:01',
      '2024:05:03 00:00:02',
    ]);
    expect((writes[0].metadata as Record<string, unknown>).film_stock_type_label).toBe('Colour Negative (C-41)');

    const [call] = mock.callsOf('write_results');
    expect(call.outputPath).toBe('/out/results.json');
    const results = call.results as { status: string; error: string; processed_photos: { status: string; error: string | null }[] };
    expect(results.status).toBe('error');
    expect(results.error).toBe('Some photos failed to process');
    expect(results.processed_photos.map((p) => p.status)).toEqual(['success', 'error', 'success']);
    expect(results.processed_photos[1].error).toBe('ExifTool error for /scans/<em>odd&amp;.jpg: Not a valid JPG');

    expect(screen.getByText('All Done!')).toBeTruthy();
    expect(screen.getByText('2 of 3 photos have been successfully processed')).toBeTruthy();
    // The file name is text, not markup.
    expect(screen.getByText('<em>odd&amp;.jpg: Not a valid JPG')).toBeTruthy();
    expect(document.querySelector('.success-failures em')).toBeNull();
    expect(release).toHaveBeenCalledTimes(1);
    expect(mock.callsOf('record_preset_usage')).toEqual([
      { record: { camera_key: 'canon|ae-1|', film_key: 'kodak|portra|400|medium_format', lens_keys: ['zeiss|50||1.8'] } },
    ]);
    expect(screen.queryByText('Apply Metadata →')).toBeNull();
    expect(screen.getByText('← Back')).toBeTruthy();
  });

  it('without an output folder the back end picks the results path', async () => {
    render(<Harness outputDir={null} />);
    await settle();
    await apply();
    const [call] = mock.callsOf('write_results');
    expect('outputPath' in call).toBe(false);
    expect(screen.getByText('3 photos have been successfully processed')).toBeTruthy();
  });

  it('a failed results write is shown and keeps the lock', async () => {
    mock.on('write_results', () => {
      throw 'Failed to create output directory: Not a directory';
    });
    const release = vi.fn(async () => {});
    render(<Harness onReleaseLock={release} />);
    await settle();
    await apply();
    expect(screen.getByText('Failed to write results: Failed to create output directory: Not a directory')).toBeTruthy();
    expect(screen.getByText('✕ Error')).toBeTruthy();
    expect(screen.getByText('All Done!')).toBeTruthy();
    expect(release).not.toHaveBeenCalled();
  });

  it('a fresh screen writes the photos and the results again', async () => {
    const release = vi.fn(async () => {});
    const view = render(<Harness onReleaseLock={release} />);
    await settle();
    await apply();
    view.unmount();
    render(<Harness onReleaseLock={release} />);
    await settle();
    expect(screen.getByText('Apply Metadata →')).toBeTruthy();
    await apply();
    expect(mock.callsOf('write_metadata')).toHaveLength(6);
    expect(mock.callsOf('write_results')).toHaveLength(2);
  });

  it('dates of scan: the UTC creation date, the clock where the stats fail', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 0, 2, 9, 30, 0));
    mock.on('get_file_stats', (args) => {
      if (args.path === '/scans/b.jpg') throw 'File does not exist: /scans/b.jpg';
      return { created: '2024-05-03T03:30:00+00:00', modified: '2024-05-03T03:30:00+00:00' };
    });
    render(<Harness initialDates={{ dateValue: 'file_creation', customDateValue: '' }} />);
    await settle();
    expect(mock.callsOf('get_file_stats').map((a) => a.path)).toEqual(['/scans/a.jpg', '/scans/b.jpg', '/scans/c.jpg']);
    // The photos that have a date of scan, counted as they were loaded.
    await vi.waitFor(() => expect(mock.callsOf('debug_log_info').map((c) => c.info)).toContain('ReviewStep: Scan dates available: 2'));
    await apply();
    const dates = mock.callsOf('write_metadata').map((w) => (w.metadata as Record<string, unknown>).date_time_original);
    expect(dates).toEqual(['2024:05:03 00:00:00', '2025:01:02 09:30:01', '2024:05:03 00:00:02']);
    expect(mock.callsOf('debug_log_error').map((a) => a.error)).toContain(
      'ReviewStep: Failed to get file stats for /scans/b.jpg: File does not exist: /scans/b.jpg',
    );
  });
});

describe('the date diagnostics', () => {
  it('log the settings and a line per photo, in order, after the change is drawn', async () => {
    const photos = Array.from({ length: 500 }, (_, i) => `/scans/f${i}.jpg`);
    render(<Harness photos={photos} initialDates={{ dateValue: 'today', customDateValue: '' }} />);
    await settle();
    await act(async () => fireEvent.click(screen.getByText('Custom Date')));
    const lines = () => mock.callsOf('debug_log_info').map((c) => c.info as string);
    const rounds = () => lines().filter((l) => l.startsWith('ReviewStep: Mounted with 500 photos')).length;
    await vi.waitFor(() => expect(lines().filter((l) => l === 'ReviewStep: [499] f499.jpg: scanDate = NOT FOUND')).toHaveLength(2));
    expect(rounds()).toBe(2);
    const second = lines().slice(lines().lastIndexOf('ReviewStep: Mounted with 500 photos'));
    expect(second.slice(0, 6)).toEqual([
      'ReviewStep: Mounted with 500 photos',
      'ReviewStep: Scan dates available: 0',
      'ReviewStep: Date mode: custom_date',
      expect.stringMatching(/^ReviewStep: Custom date: \d{4}-\d{2}-\d{2}$/),
      'ReviewStep: [0] f0.jpg: scanDate = NOT FOUND',
      'ReviewStep: [1] f1.jpg: scanDate = NOT FOUND',
    ]);
    expect(second.filter((l) => /scanDate = /.test(l)).map((l) => Number(/\[(\d+)\]/.exec(l)![1]))).toEqual(photos.map((_, k) => k));
  });
});

describe('the summary', () => {
  it('shows the film format by its label and the lenses by photo count', async () => {
    const lensData: ReviewLensData = {
      mode: 'multiple',
      availableLenses: [
        { id: 'lens-0', lens_name: 'Zeiss', manufacturer: 'Zeiss', focal_min: '50', aperture_max: '1.8', lens_serial: '' },
        { id: 'lens-1', lens_name: 'Vario', manufacturer: '', focal_min: '28', focal_max: '70', aperture_max: '3.5', lens_serial: '' },
      ],
      lensAssignments: { '/scans/a.jpg': 'lens-0', '/scans/b.jpg': 'lens-1', '/scans/c.jpg': 'lens-1' },
    };
    render(<Harness lensData={lensData} />);
    await settle();
    expect(screen.getByText('ISO 400 • Medium Format')).toBeTruthy();
    const lines = [...document.querySelectorAll('.review-summary-box__detail')].map((e) => e.textContent);
    expect(lines).toEqual(['Vario (28-70mm • f/3.5) (2 photos)', 'Zeiss (50mm • f/1.8) (1 photo)']);
    await apply();
    const names = mock.callsOf('write_metadata').map((w) => (w.metadata as Record<string, unknown>).lens_name);
    expect(names).toEqual(['Zeiss 50mm ƒ/1.8', 'Vario 28-70mm', 'Vario 28-70mm']);
    expect([...document.querySelectorAll('.success-card')].map((e) => e.textContent)).toContain('LENS2 lensesMultiple lenses');
  });

  it('without lens data: "No Lens Data" and no LENS card', async () => {
    render(<Harness lensData={{ mode: 'none' }} />);
    await settle();
    expect(screen.getByText('No Lens Data')).toBeTruthy();
    await apply();
    expect([...document.querySelectorAll('.success-card h4')].map((e) => e.textContent)).toEqual(['FILM', 'CAMERA']);
    expect(screen.getByText('Serial:')).toBeTruthy();
  });

  it('twelve photos: eight stack cards and the rest counted', async () => {
    render(<Harness photos={Array.from({ length: 12 }, (_, i) => `/scans/${i}.jpg`)} />);
    await settle();
    await apply();
    expect(document.querySelectorAll('.photo-stack-item')).toHaveLength(8);
    expect(screen.getByText('+4 more photos')).toBeTruthy();
  });
});

describe('per-frame dates', () => {
  it('assigns dates with click, Ctrl-click and Shift-click and summarises the roll', async () => {
    const photos = Array.from({ length: 10 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Harness photos={photos} initialDates={{ dateValue: 'today', customDateValue: '2024-05-01' }} />);
    await settle();
    await act(async () => fireEvent.click(screen.getByText('Per Frame')));
    expect(screen.getByText('No frames dated yet. Frames without a date use today.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Assign dates →')));
    const tile = (n: number) => document.querySelector(`.frame-dates__tile[data-index="${n - 1}"]`)!;
    const selected = () => [...document.querySelectorAll('.frame-dates__tile.selected')].map((e) => Number(e.getAttribute('data-index')) + 1);

    await act(async () => fireEvent.click(tile(3)));
    await act(async () => fireEvent.click(tile(7), { shiftKey: true }));
    expect(selected()).toEqual([3, 4, 5, 6, 7]);
    await act(async () => fireEvent.click(tile(5), { shiftKey: true }));
    expect(selected()).toEqual([3, 4, 5, 6, 7]);
    await act(async () => fireEvent.click(tile(4), { ctrlKey: true }));
    expect(selected()).toEqual([3, 5, 6, 7]);
    await act(async () => fireEvent.click(tile(4)));
    expect(selected()).toEqual([4]);
    expect(screen.getByText('Assign to 1 frame')).toBeTruthy();
    fireEvent.change(document.querySelector('#frame-dates-date')!, { target: { value: '2024-05-03' } });
    await act(async () => fireEvent.click(screen.getByText('Assign to 1 frame')));
    expect(selected()).toEqual([]);
    expect(screen.getByText('Select frames to assign')).toBeTruthy();
    await act(async () => fireEvent.click(tile(8)));
    await act(async () => fireEvent.click(tile(8)));
    expect(selected()).toEqual([]);
    await act(async () => fireEvent.click(tile(8)));
    fireEvent.change(document.querySelector('#frame-dates-date')!, { target: { value: '2024-05-04' } });
    await act(async () => fireEvent.click(screen.getByText('Assign to 1 frame')));
    expect(screen.getByText('Dates on this roll · 2/10 set')).toBeTruthy();
    // A date group selects the frames that inherit it too.
    await act(async () => fireEvent.click(document.querySelector('.frame-dates__group[data-date="2024-05-04"]')!));
    expect(selected()).toEqual([8, 9, 10]);
    await act(async () => fireEvent.click(screen.getByText('Done')));

    expect(
      screen.getByText('2 of 10 frames dated · 2 dates on this roll. Undated frames follow the previous dated frame.'),
    ).toBeTruthy();
    expect(screen.getByText('Edit dates →')).toBeTruthy();
    await apply();
    const dates = mock.callsOf('write_metadata').map((w) => (w.metadata as Record<string, unknown>).date_time_original);
    expect(dates).toEqual([
      ...[0, 1, 2, 3, 4, 5, 6].map((k) => `2024:05:03 00:00:0${k}`),
      '2024:05:04 00:00:07',
      '2024:05:04 00:00:08',
      '2024:05:04 00:00:09',
    ]);
  });

  it('tiles take Tab, Enter and Space as a click, Shift and Ctrl included; each screen starts at its heading', async () => {
    const photos = Array.from({ length: 6 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Harness photos={photos} initialDates={{ dateValue: 'per_frame', customDateValue: '' }} />);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Review & Apply' }));
    await act(async () => fireEvent.click(screen.getByText('Assign dates →')));
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Assign Dates' }));
    const tile = (n: number) => document.querySelector<HTMLElement>(`.frame-dates__tile[data-index="${n - 1}"]`)!;
    const selected = () => [...document.querySelectorAll('.frame-dates__tile.selected')].map((e) => Number(e.getAttribute('data-index')) + 1);
    expect(tile(1).tabIndex).toBe(0);
    expect(tile(1).getAttribute('role')).toBe('button');
    await act(async () => fireEvent.keyDown(tile(2), { key: 'Enter' }));
    await act(async () => fireEvent.keyDown(tile(4), { key: ' ', shiftKey: true }));
    expect(selected()).toEqual([2, 3, 4]);
    await act(async () => fireEvent.keyDown(tile(3), { key: 'Enter', ctrlKey: true }));
    expect(selected()).toEqual([2, 4]);
    expect(tile(2).getAttribute('aria-pressed')).toBe('true');
    // Other keys are not the tile's.
    await act(async () => fireEvent.keyDown(tile(5), { key: 'a' }));
    expect(selected()).toEqual([2, 4]);
    await act(async () => fireEvent.click(screen.getByText('Done')));
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Review & Apply' }));
  });
});
