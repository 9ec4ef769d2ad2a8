import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { NO_BRIDGE, invokeCommand } from './bridge';
import { downloadUpdate, loadManifest, writeResults } from './commands';
import { clearDebugLogs, logDebug, logError, logInfo, logWarning, reportError, reportInfo, reportWarning } from './log';
import type { ReleaseInfo } from '../types/backend';

let mock: MockBridge;

beforeEach(() => {
  mock = installMockBridge();
});

afterEach(() => {
  removeMockBridge();
  vi.restoreAllMocks();
});

const release: ReleaseInfo = {
  version: '0.2.0',
  released_at: null,
  notes: null,
  notes_url: null,
  download_url: 'https://example.invalid/kelvra-0.2.0.deb',
  filename: 'kelvra-0.2.0.deb',
  size: 10,
  sha256: 'ab',
  kind: null,
};

describe('invokeCommand', () => {
  it('sends an empty object when called without arguments and passes the rejection text on unchanged', async () => {
    await expect(invokeCommand('no_such_command')).rejects.toBe('Command no_such_command not found');
    expect(mock.calls[0]).toEqual({ cmd: 'no_such_command', args: {} });
  });

  it('rejects with a plain text when the page runs without the bridge', async () => {
    removeMockBridge();
    await expect(invokeCommand('get_app_version')).rejects.toBe(NO_BRIDGE);
  });

  it('loads the manifest with a null path so the back end falls back to its environment', async () => {
    mock.on('load_manifest', () => ({ timestamp: 't', photos: [] }));
    await loadManifest(null);
    expect(mock.callsOf('load_manifest')).toEqual([{ manifestPath: null }]);
  });
});

describe('downloadUpdate', () => {
  it('hands progress events to the callback and stops listening once the download is done', async () => {
    const seen: unknown[] = [];
    mock.on('download_update', (args) => {
      expect(mock.listenerCount('update-download-progress')).toBe(1);
      mock.fire('update-download-progress', { received: 5, total: 10, percent: 50, filename: 'x' });
      return `/home/u/Downloads/${args.filename}`;
    });
    const path = await downloadUpdate(release, (p) => seen.push(p));
    expect(path).toBe('/home/u/Downloads/kelvra-0.2.0.deb');
    expect(seen).toEqual([{ received: 5, total: 10, percent: 50, filename: 'x' }]);
    expect(mock.callsOf('download_update')).toEqual([
      { url: release.download_url, filename: release.filename, sha256: release.sha256 },
    ]);
    expect(mock.listenerCount('update-download-progress')).toBe(0);
  });

  it('stops listening also when the download fails', async () => {
    mock.on('download_update', () => {
      throw 'Download failed: boom';
    });
    await expect(downloadUpdate(release, () => {})).rejects.toBe('Download failed: boom');
    expect(mock.listenerCount('update-download-progress')).toBe(0);
  });

  it('does not listen at all without a progress callback', async () => {
    mock.on('download_update', () => '/p');
    await downloadUpdate(release);
    expect(mock.bridge.listen).not.toHaveBeenCalled();
  });
});

describe('debug-log helpers', () => {
  it.each([
    ['logDebug', () => logDebug('m'), 'debug_log', { message: 'm' }, 'Debug log failed:'],
    ['logError', () => logError('C', 'e'), 'debug_log_error', { component: 'C', error: 'e' }, 'Debug error log failed:'],
    ['logWarning', () => logWarning('w'), 'debug_log_warning', { warning: 'w' }, 'Debug warning log failed:'],
    ['logInfo', () => logInfo('C', 'i'), 'debug_log_info', { component: 'C', info: 'i' }, 'Debug info log failed:'],
    [
      'clearDebugLogs',
      () => clearDebugLogs('bye'),
      'clear_debug_logs_with_message',
      { message: 'bye' },
      'Clear debug logs with message failed:',
    ],
  ] as const)('%s sends its command and swallows a failure', async (_n, call, cmd, args, consoleText) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    mock.on(cmd, () => {
      throw 'poisoned lock: another task failed inside';
    });
    await expect(call()).resolves.toBeUndefined();
    expect(mock.callsOf(cmd)).toEqual([args]);
    expect(consoleError).toHaveBeenCalledWith(consoleText, 'poisoned lock: another task failed inside');
  });

  it('report helpers repeat the component inside the logged text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    for (const cmd of ['debug_log_error', 'debug_log_warning', 'debug_log_info']) mock.on(cmd, () => null);
    await reportError('FilmStep', new Error('disk full'));
    await reportError('FilmStep', 'plain text');
    await reportWarning('Updates', 'slow');
    await reportInfo('Updates', 'ok');
    expect(mock.callsOf('debug_log_error')).toEqual([
      { component: 'FilmStep', error: 'FilmStep: disk full' },
      { component: 'FilmStep', error: 'FilmStep: plain text' },
    ]);
    expect(mock.callsOf('debug_log_warning')).toEqual([{ warning: 'Updates: slow' }]);
    expect(mock.callsOf('debug_log_info')).toEqual([{ component: 'Updates', info: 'Updates: ok' }]);
  });
});

describe('writeResults', () => {
  const results = { status: 'success', timestamp: 't', session_id: null, processed_photos: [], error: null, log_file: null } as const;

  it('sends the output path when there is one and leaves the key out otherwise', async () => {
    mock.on('write_results', () => null);
    await writeResults({ ...results, processed_photos: [] }, '/out/results.json');
    await writeResults({ ...results, processed_photos: [] }, null);
    await writeResults({ ...results, processed_photos: [] });
    expect(mock.calls.map((c) => c.args)).toEqual([
      { results: { ...results, processed_photos: [] }, outputPath: '/out/results.json' },
      { results: { ...results, processed_photos: [] } },
      { results: { ...results, processed_photos: [] } },
    ]);
  });
});
