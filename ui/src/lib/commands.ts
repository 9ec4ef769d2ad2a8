// The command functions the screens share. Each is one call through the
// command client and returns that call's promise.
import { invokeCommand, listenEvent } from './bridge';
import type {
  AccountStatus,
  DownloadProgress,
  Manifest,
  ReleaseInfo,
  SignInResult,
  SyncSummary,
  UpdateCheckResult,
  UpdatePrefs,
} from '../types/backend';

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
