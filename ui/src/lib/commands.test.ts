import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge, type MockBridge } from '../test/mock-bridge';
import { NO_BRIDGE, invokeCommand } from './bridge';
import * as c from './commands';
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

describe('the command catalogue', () => {
  const lens = {
    id: 'p', name: 'Summicron', lens_name: 'Summicron 35', manufacturer: 'Leica', model: null, focal_min: '35',
    focal_max: null, aperture_max: '2', aperture_min: null, lens_serial: null, icon: null,
  };
  const backup = { kind: 'films', include_cameras: false, include_films: true, include_lenses: false, include_config: false };
  // Every command the screens call, through its function: the name and the
  // argument keys exactly as the back end reads them.
  const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['loadManifest', () => c.loadManifest('/m.json'), 'load_manifest', { manifestPath: '/m.json' }],
    ['updateLockFile', () => c.updateLockFile('/l'), 'update_lock_file', { path: '/l' }],
    ['removeLockFile', () => c.removeLockFile('/l'), 'remove_lock_file', { path: '/l' }],
    ['cleanupManifestArtifacts', () => c.cleanupManifestArtifacts('/m'), 'cleanup_manifest_artifacts', { manifestPath: '/m' }],
    ['exitApp', () => c.exitApp(), 'exit_app', {}],
    ['getAppVersion', () => c.getAppVersion(), 'get_app_version', {}],
    ['checkForUpdates', () => c.checkForUpdates(), 'check_for_updates', { force: false }],
    ['checkForUpdates(true)', () => c.checkForUpdates(true), 'check_for_updates', { force: true }],
    ['getUpdatePrefs', () => c.getUpdatePrefs(), 'get_update_prefs', {}],
    ['setUpdateChannel', () => c.setUpdateChannel('beta'), 'set_update_channel', { channel: 'beta' }],
    ['skipUpdateVersion', () => c.skipUpdateVersion('0.2.0'), 'skip_update_version', { version: '0.2.0' }],
    ['clearSkippedUpdate', () => c.clearSkippedUpdate(), 'clear_skipped_update', {}],
    ['downloadUpdate', () => c.downloadUpdate(release), 'download_update', { url: release.download_url, filename: release.filename, sha256: 'ab' }],
    ['openUpdateFile', () => c.openUpdateFile('/d/x'), 'open_update_file', { path: '/d/x' }],
    ['revealUpdateFile', () => c.revealUpdateFile('/d/x'), 'reveal_update_file', { path: '/d/x' }],
    ['signIn', () => c.signIn('a@b.c', 'pw'), 'account_login', { email: 'a@b.c', password: 'pw' }],
    ['register', () => c.register('a@b.c', 'pw', 'Ann', 'Lee'), 'account_register', { email: 'a@b.c', password: 'pw', firstName: 'Ann', lastName: 'Lee' }],
    ['signOutDevice', () => c.signOutDevice('d1'), 'account_deactivate_device', { deviceId: 'd1' }],
    ['checkSession', () => c.checkSession(), 'account_session_check', {}],
    ['signOut', () => c.signOut(), 'account_logout', {}],
    ['syncNow', () => c.syncNow(), 'sync_now', {}],
    ['getSyncStatus', () => c.getSyncStatus(), 'get_sync_status', {}],
    ['loadFilmPresets', () => c.loadFilmPresets(), 'load_film_presets', {}],
    ['saveFilmPreset', () => c.saveFilmPreset({ id: 'f' } as never), 'save_film_preset', { preset: { id: 'f' } }],
    ['saveCameraPreset', () => c.saveCameraPreset({ id: 'k' } as never), 'save_camera_preset', { preset: { id: 'k' } }],
    ['deleteFilmPreset', () => c.deleteFilmPreset('f'), 'delete_film_preset', { id: 'f' }],
    ['loadCameraPresets', () => c.loadCameraPresets(), 'load_camera_presets', {}],
    ['deleteCameraPreset', () => c.deleteCameraPreset('k'), 'delete_camera_preset', { id: 'k' }],
    ['loadLensPresets', () => c.loadLensPresets(), 'load_lens_presets', {}],
    ['saveLensPreset', () => c.saveLensPreset({ ...lens, focal_length_35mm: '50' } as never), 'save_lens_preset', { preset: lens }],
    ['deleteLensPreset', () => c.deleteLensPreset('l'), 'delete_lens_preset', { id: 'l' }],
    ['getUsageStore', () => c.getUsageStore(), 'get_usage_store', {}],
    ['setPresetPinned', () => c.setPresetPinned('film', 'k', true), 'set_preset_pinned', { kind: 'film', key: 'k', pinned: true }],
    ['recordPresetUsage', () => c.recordPresetUsage({ camera_key: null, film_key: 'f', lens_keys: [] }), 'record_preset_usage', { record: { camera_key: null, film_key: 'f', lens_keys: [] } }],
    ['loadCustomConfig', () => c.loadCustomConfig(), 'load_custom_config', {}],
    ['saveCustomConfig', () => c.saveCustomConfig('{}'), 'save_custom_config', { config: '{}' }],
    ['exportBackup', () => c.exportBackup('/x.kvfilms', backup as never), 'export_backup', { path: '/x.kvfilms', options: backup }],
    ['previewBackup', () => c.previewBackup('/x'), 'preview_backup', { path: '/x' }],
    ['importBackupWithDecisions', () => c.importBackupWithDecisions('/x', []), 'import_backup_with_decisions', { path: '/x', decisions: [] }],
    ['getFileStats', () => c.getFileStats('/p'), 'get_file_stats', { path: '/p' }],
    ['getDebugLogPath', () => c.getDebugLogPath(), 'get_debug_log_path', {}],
    ['writeMetadata', () => c.writeMetadata(['/p'], { film_name: 'HP5' }), 'write_metadata', { photoPaths: ['/p'], metadata: { film_name: 'HP5' } }],
    ['generatePreviews', () => c.generatePreviews(['/p'], 320, 's'), 'generate_previews', { paths: ['/p'], targetPx: 320, session: 's' }],
    ['getPreview', () => c.getPreview('/p', 1600), 'get_preview', { path: '/p', targetPx: 1600 }],
    ['getPreviewCacheInfo', () => c.getPreviewCacheInfo(), 'get_preview_cache_info', {}],
    ['clearPreviewCache', () => c.clearPreviewCache(), 'clear_preview_cache', {}],
    ['checkExiftool', () => c.checkExiftool(), 'check_exiftool', {}],
    ['ensureExiftool', () => c.ensureExiftool(), 'ensure_exiftool', {}],
    ['getExiftoolVersion', () => c.getExiftoolVersion(), 'get_exiftool_version', {}],
    ['isDebugEnabled', () => c.isDebugEnabled(), 'is_debug_enabled', {}],
    ['enableDebugLogging', () => c.enableDebugLogging(), 'enable_debug_logging', {}],
    ['disableDebugLogging', () => c.disableDebugLogging(), 'disable_debug_logging', {}],
    ['getDebugLogs', () => c.getDebugLogs(), 'get_debug_logs', {}],
    ['generateDebugReport', () => c.generateDebugReport('it broke'), 'generate_debug_report', { userDescription: 'it broke' }],
    ['openUrl', () => c.openUrl('https://x.invalid'), 'plugin:opener|open_url', { url: 'https://x.invalid' }],
  ];

  it.each(table)('%s', async (_name, call, cmd, args) => {
    mock.on(cmd, () => null);
    await call();
    expect(mock.calls).toEqual([{ cmd, args }]);
  });
});
