// The command functions the screens share. Each is one call through the
// command client and returns that call's promise.
import { emitEvent, invokeCommand, listenEvent } from './bridge';
import type {
  AccountStatus,
  BackupDecision,
  BackupExportOptions,
  BackupExportSummary,
  BackupImportSummary,
  BackupPreview,
  CameraPreset,
  DownloadProgress,
  FileStats,
  FilmPreset,
  LensPreset,
  Manifest,
  PhotoMetadata,
  PresetKind,
  PreviewCacheInfo,
  ReleaseInfo,
  Results,
  SignInResult,
  SyncSummary,
  UpdateCheckResult,
  UpdatePrefs,
  UsageRecord,
  UsageStore,
} from '../types/backend';
import type { LensAssignments } from '../types/wizard';

export { invokeCommand } from './bridge';

/** The window the page lives in; the shell's window commands address it by label. */
const WINDOW_LABEL = 'main';

// ---- Batch lifecycle ----

export function loadManifest(manifestPath: string | null): Promise<Manifest> {
  return invokeCommand<Manifest>('load_manifest', { manifestPath });
}

export function updateLockFile(path: string): Promise<void> {
  return invokeCommand<void>('update_lock_file', { path });
}

export function removeLockFile(path: string): Promise<void> {
  return invokeCommand<void>('remove_lock_file', { path });
}

export function cleanupManifestArtifacts(manifestPath: string): Promise<void> {
  return invokeCommand<void>('cleanup_manifest_artifacts', { manifestPath });
}

export function exitApp(): Promise<void> {
  return invokeCommand<void>('exit_app');
}

/**
 * Writes the results file for the plug-in. Without an output path the back
 * end falls back to its environment, and the key is left out altogether.
 */
export function writeResults(results: Results, outputPath?: string | null): Promise<void> {
  const args: { results: Results; outputPath?: string } = { results };
  if (outputPath) args.outputPath = outputPath;
  return invokeCommand<void>('write_results', args);
}

export function getFileStats(path: string): Promise<FileStats> {
  return invokeCommand<FileStats>('get_file_stats', { path });
}

/** Writes the metadata into the given photos; resolves to the number written. */
export function writeMetadata(photoPaths: string[], metadata: PhotoMetadata): Promise<number> {
  return invokeCommand<number>('write_metadata', { photoPaths, metadata });
}

export function getDebugLogPath(): Promise<string> {
  return invokeCommand<string>('get_debug_log_path');
}

// ---- Presets ----

/**
 * A preset as the page sends it. The back end stamps the times (and keeps a
 * stored preset's `created`), but its record reader still wants both keys.
 */
export type FilmPresetInput = FilmPreset;
export type LensPresetInput = Omit<LensPreset, 'focal_length_35mm'>;
export type CameraPresetInput = CameraPreset;

export function loadFilmPresets(): Promise<FilmPreset[]> {
  return invokeCommand<FilmPreset[]>('load_film_presets');
}

/** Resolves to the stored preset; its id is the file it was written to. */
export function saveFilmPreset(preset: FilmPresetInput): Promise<FilmPreset> {
  return invokeCommand<FilmPreset>('save_film_preset', { preset });
}

export function deleteFilmPreset(id: string): Promise<void> {
  return invokeCommand<void>('delete_film_preset', { id });
}

export function loadLensPresets(): Promise<LensPreset[]> {
  return invokeCommand<LensPreset[]>('load_lens_presets');
}

/**
 * The 35 mm focal length is not the page's to send: it is left out even
 * when the preset came from a loaded one that carries it.
 */
export function saveLensPreset(preset: LensPresetInput): Promise<LensPreset> {
  const { focal_length_35mm: _dropped, ...record } = preset as LensPresetInput & { focal_length_35mm?: unknown };
  return invokeCommand<LensPreset>('save_lens_preset', { preset: record });
}

export function deleteLensPreset(id: string): Promise<void> {
  return invokeCommand<void>('delete_lens_preset', { id });
}

export function loadCameraPresets(): Promise<CameraPreset[]> {
  return invokeCommand<CameraPreset[]>('load_camera_presets');
}

export function saveCameraPreset(preset: CameraPresetInput): Promise<CameraPreset> {
  return invokeCommand<CameraPreset>('save_camera_preset', { preset });
}

export function deleteCameraPreset(id: string): Promise<void> {
  return invokeCommand<void>('delete_camera_preset', { id });
}

/** The custom configuration as JSON text; "" when there is none. */
export function loadCustomConfig(): Promise<string> {
  return invokeCommand<string>('load_custom_config');
}

/** Replaces the custom configuration; the back end refuses text that is not a JSON object. */
export function saveCustomConfig(config: string): Promise<void> {
  return invokeCommand<void>('save_custom_config', { config });
}

// ---- Usage ----

export function getUsageStore(): Promise<UsageStore> {
  return invokeCommand<UsageStore>('get_usage_store');
}

export function setPresetPinned(kind: PresetKind, key: string, pinned: boolean): Promise<UsageStore> {
  return invokeCommand<UsageStore>('set_preset_pinned', { kind, key, pinned });
}

export function recordPresetUsage(record: UsageRecord): Promise<void> {
  return invokeCommand<void>('record_preset_usage', { record });
}

// ---- Preset exchange files ----

export function exportBackup(path: string, options: BackupExportOptions): Promise<BackupExportSummary> {
  return invokeCommand<BackupExportSummary>('export_backup', { path, options });
}

export function previewBackup(path: string): Promise<BackupPreview> {
  return invokeCommand<BackupPreview>('preview_backup', { path });
}

export function importBackupWithDecisions(path: string, decisions: BackupDecision[]): Promise<BackupImportSummary> {
  return invokeCommand<BackupImportSummary>('import_backup_with_decisions', { path, decisions });
}

// ---- Previews ----

/** Map of photo path to preview path for the photos that rendered. */
export function generatePreviews(paths: string[], targetPx: number, session: string): Promise<Record<string, string>> {
  return invokeCommand<Record<string, string>>('generate_previews', { paths, targetPx, session });
}

export function getPreview(path: string, targetPx: number): Promise<string> {
  return invokeCommand<string>('get_preview', { path, targetPx });
}

export function getPreviewCacheInfo(): Promise<PreviewCacheInfo> {
  return invokeCommand<PreviewCacheInfo>('get_preview_cache_info');
}

/** Resolves to what was removed. */
export function clearPreviewCache(): Promise<PreviewCacheInfo> {
  return invokeCommand<PreviewCacheInfo>('clear_preview_cache');
}

// ---- ExifTool and diagnostics ----

/** The path of the ExifTool program in use. */
export function checkExiftool(): Promise<string> {
  return invokeCommand<string>('check_exiftool');
}

export function ensureExiftool(): Promise<unknown> {
  return invokeCommand('ensure_exiftool');
}

// The settings screen's diagnostics.

export function getExiftoolVersion(): Promise<string> {
  return invokeCommand<string>('get_exiftool_version');
}

export function isDebugEnabled(): Promise<boolean> {
  return invokeCommand<boolean>('is_debug_enabled');
}

export function enableDebugLogging(): Promise<void> {
  return invokeCommand<void>('enable_debug_logging');
}

export function disableDebugLogging(): Promise<void> {
  return invokeCommand<void>('disable_debug_logging');
}

export function getDebugLogs(): Promise<string> {
  return invokeCommand<string>('get_debug_logs');
}

/** Resolves to the report file's path. */
export function generateDebugReport(userDescription: string): Promise<string> {
  return invokeCommand<string>('generate_debug_report', { userDescription });
}

// ---- Application and updates ----

export function getAppVersion(): Promise<string> {
  return invokeCommand<string>('get_app_version');
}

export function checkForUpdates(force = false): Promise<UpdateCheckResult> {
  return invokeCommand<UpdateCheckResult>('check_for_updates', { force });
}

export function getUpdatePrefs(): Promise<UpdatePrefs> {
  return invokeCommand<UpdatePrefs>('get_update_prefs');
}

export function setUpdateChannel(channel: string): Promise<UpdatePrefs> {
  return invokeCommand<UpdatePrefs>('set_update_channel', { channel });
}

export function skipUpdateVersion(version: string): Promise<unknown> {
  return invokeCommand('skip_update_version', { version });
}

export function clearSkippedUpdate(): Promise<UpdatePrefs> {
  return invokeCommand<UpdatePrefs>('clear_skipped_update');
}

/**
 * Downloads the release's installer. Progress events are followed only for
 * the duration of the call, whether it succeeds or fails.
 */
export async function downloadUpdate(
  release: ReleaseInfo,
  onProgress?: (progress: DownloadProgress) => void,
): Promise<string> {
  let unlisten: (() => void) | undefined;
  if (onProgress) {
    unlisten = await listenEvent<DownloadProgress>('update-download-progress', (payload) => onProgress(payload));
  }
  try {
    return await invokeCommand<string>('download_update', {
      url: release.download_url,
      filename: release.filename,
      sha256: release.sha256,
    });
  } finally {
    unlisten?.();
  }
}

export function openUpdateFile(path: string): Promise<void> {
  return invokeCommand<void>('open_update_file', { path });
}

export function revealUpdateFile(path: string): Promise<void> {
  return invokeCommand<void>('reveal_update_file', { path });
}

// ---- Account and sync ----

export function signIn(email: string, password: string): Promise<SignInResult> {
  return invokeCommand<SignInResult>('account_login', { email, password });
}

export function register(email: string, password: string, firstName: string, lastName: string): Promise<SignInResult> {
  return invokeCommand<SignInResult>('account_register', { email, password, firstName, lastName });
}

export function signOutDevice(deviceId: string): Promise<SignInResult> {
  return invokeCommand<SignInResult>('account_deactivate_device', { deviceId });
}

export function checkSession(): Promise<AccountStatus> {
  return invokeCommand<AccountStatus>('account_session_check');
}

export function signOut(): Promise<void> {
  return invokeCommand<void>('account_logout');
}

export function syncNow(): Promise<SyncSummary> {
  return invokeCommand<SyncSummary>('sync_now');
}

export function getSyncStatus(): Promise<SyncSummary> {
  return invokeCommand<SyncSummary>('get_sync_status');
}

// ---- Shell services ----

export function openUrl(url: string): Promise<void> {
  return invokeCommand<void>('plugin:opener|open_url', { url });
}

export function setWindowTitle(title: string): Promise<void> {
  return invokeCommand<void>('plugin:window|set_title', { label: WINDOW_LABEL, value: title });
}

export function closeWindow(): Promise<void> {
  return invokeCommand<void>('plugin:window|close', { label: WINDOW_LABEL });
}

export function destroyWindow(): Promise<void> {
  return invokeCommand<void>('plugin:window|destroy', { label: WINDOW_LABEL });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The chosen path(s), or null when the user cancelled. */
export function openFileDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>('plugin:dialog|open', { options });
}

/** Sends a page event to the shell (which passes it to every listener). */
export function emitFilmstripLensAssignments(assignments: LensAssignments): Promise<void> {
  return emitEvent('filmstrip-lens-assignments', { assignments });
}

export function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  return invokeCommand<string | null>('plugin:dialog|save', { options });
}

export interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  yesButtonLabel?: string;
  noButtonLabel?: string;
}

export function askDialog(message: string, options: AskOptions = {}): Promise<boolean> {
  return invokeCommand<boolean>('plugin:dialog|ask', { message, ...options });
}

// ---- Settings ----

/** Unlike the quiet log helper, this one lets the caller see a failure. */
export function clearDebugLogsWithMessage(message: string): Promise<void> {
  return invokeCommand<void>('clear_debug_logs_with_message', { message });
}
