// The back end's records as the page receives and sends them. Keys are the
// back end's own (snake_case for records; camelCase only for the manifest's
// "lockFile"). Optional values arrive as null; a few may also be missing.

// ---- Batch files (manifest, results) ----

export interface PhotoManifest {
  path: string;
  catalog_id?: string | null;
  capture_time?: string | null;
  filename?: string | null;
}

export interface Manifest {
  timestamp: string;
  photos: PhotoManifest[];
  session_id?: string | null;
  output_dir?: string | null;
  mode?: string | null;
  lockFile?: string | null;
}

export type PhotoStatus = 'success' | 'error' | 'skipped';
export type ResultStatus = 'success' | 'cancelled' | 'error';

export interface ProcessedPhoto {
  original_path: string;
  status: PhotoStatus;
  output_path: string | null;
  error: string | null;
  metadata?: unknown;
}

export interface Results {
  status: ResultStatus;
  timestamp: string;
  session_id: string | null;
  processed_photos: ProcessedPhoto[];
  error: string | null;
  log_file: string | null;
}

/** The 23 optional texts the metadata writer understands. */
export interface PhotoMetadata {
  camera_make?: string | null;
  camera_model?: string | null;
  camera_serial?: string | null;
  lens_name?: string | null;
  lens_manufacturer?: string | null;
  lens_serial?: string | null;
  focal_length?: string | null;
  focal_length_35mm?: string | null;
  max_aperture?: string | null;
  film_manufacturer?: string | null;
  film_name?: string | null;
  film_format?: string | null;
  film_iso?: string | null;
  film_stock_type?: string | null;
  film_stock_type_label?: string | null;
  date_time_original?: string | null;
  shutter_speed?: string | null;
  aperture_value?: string | null;
  exposure_compensation?: string | null;
  metering_mode?: string | null;
  exposure_mode?: string | null;
  white_balance?: string | null;
  flash_mode?: string | null;
}

export interface FileStats {
  created: string;
  modified: string;
}

// ---- Previews ----

export interface PreviewReadyEvent {
  session: string;
  path: string;
  preview_path: string | null;
  error: string | null;
  done: number;
  total: number;
}

export interface PreviewCacheInfo {
  files: number;
  bytes: number;
  path: string;
}

// ---- Presets ----

export interface FilmPreset {
  id: string;
  name: string;
  manufacturer: string;
  film_name: string;
  film_stock_type: string | null;
  iso: string;
  format: string;
  icon: string | null;
  created: string;
  modified: string;
}

export interface LensPreset {
  id: string;
  name: string;
  lens_name: string;
  manufacturer: string | null;
  model: string | null;
  focal_min: string;
  focal_max: string | null;
  focal_length_35mm?: string | null;
  aperture_max: string;
  aperture_min: string | null;
  lens_serial: string | null;
  icon: string | null;
  created: string;
  modified: string;
}

export interface CameraPreset {
  id: string;
  name: string;
  manufacturer: string;
  model: string;
  serial: string;
  film_format: string | null;
  supported_frame_sizes: string[];
  interchangeable_backs: boolean;
  created: string;
  modified: string;
}

export type PresetKind = 'film' | 'lens' | 'camera';

export interface UsageEntry {
  count: number;
  last_used: string;
}

export interface UsageStore {
  version: number;
  pinned: Partial<Record<PresetKind, string[]>>;
  usage: Partial<Record<PresetKind, Record<string, UsageEntry>>>;
  camera_lens: Record<string, Record<string, UsageEntry>>;
}

export interface UsageRecord {
  camera_key: string | null;
  film_key: string | null;
  lens_keys: string[];
}

// ---- Preset exchange files (backups of one kind) ----

export interface BackupExportOptions {
  kind: string;
  include_cameras: boolean;
  include_films: boolean;
  include_lenses: boolean;
  include_config: boolean;
}

export interface BackupExportSummary {
  cameras: number;
  films: number;
  lenses: number;
  config_included: boolean;
}

export type BackupItemKind = 'camera' | 'film' | 'lens';

export interface BackupInvalid {
  kind: BackupItemKind;
  incoming_index: number;
  incoming: Record<string, unknown>;
  reason: string;
}

export interface BackupConflict {
  kind: BackupItemKind;
  incoming_index: number;
  incoming: Record<string, unknown>;
  existing: Record<string, unknown>;
}

export interface BackupTotals {
  cameras: number;
  films: number;
  lenses: number;
}

export interface BackupPreview {
  conflicts: BackupConflict[];
  invalid: BackupInvalid[];
  totals: BackupTotals;
  config_present: boolean;
}

export interface BackupDecision {
  kind: BackupItemKind;
  incoming_index: number;
  action: 'add' | 'replace' | 'skip' | string;
}

export interface BackupImportSummary {
  cameras_added: number;
  cameras_replaced: number;
  cameras_skipped: number;
  films_added: number;
  films_replaced: number;
  films_skipped: number;
  lenses_added: number;
  lenses_replaced: number;
  lenses_skipped: number;
  config_restored: boolean;
  invalid: BackupInvalid[];
}

// ---- Account ----

export interface AccountUser {
  id: number;
  email: string;
  first_name: string;
  last_name: string;
}

export interface AccountDevice {
  device_id: string;
  device_name: string | null;
  platform: string | null;
  products: string[];
  app_version: string | null;
  activated_at: string | null;
  last_seen_at: string | null;
  is_current: boolean;
}

export interface PublicSession {
  user: AccountUser;
  device_id: string;
  device_name: string;
  product: string;
  devices: AccountDevice[];
  signed_in_at: string | null;
  last_verified: string | null;
}

export interface SignInResult {
  status: 'ok' | 'error';
  message: string | null;
  error_code: string | null;
  session: PublicSession | null;
  devices: AccountDevice[];
  registered: boolean;
}

export interface AccountStatus {
  signed_in: boolean;
  offline: boolean;
  session: PublicSession | null;
  signed_out_reason: string | null;
  message: string | null;
}

// ---- Sync ----

export interface SyncSummary {
  ok: boolean;
  pulled: number;
  pushed: number;
  deleted_locally: number;
  conflicts: number;
  server_version: number;
  last_sync: string | null;
  message: string | null;
}

// ---- Updates ----

export interface UpdatePrefs {
  channel: string;
  skipped_version: string | null;
  last_checked: string | null;
  last_available_version: string | null;
  allowed_channels: string[];
  effective_channel: string;
}

export interface ReleaseInfo {
  version: string;
  released_at: string | null;
  notes: string | null;
  notes_url: string | null;
  download_url: string;
  filename: string | null;
  size: number | null;
  sha256: string | null;
  kind: string | null;
}

export interface UpdateCheckResult {
  success: boolean;
  update_available: boolean;
  current_version: string;
  channel: string;
  latest: ReleaseInfo | null;
  skipped: boolean;
  checked_at: string;
  downloads_url: string;
  error: string | null;
}

export interface DownloadProgress {
  received: number;
  total: number | null;
  percent: number | null;
  filename: string;
}
