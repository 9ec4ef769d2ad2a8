// Export and import of one preset kind as a preset exchange file.
import {
  exportBackup,
  importBackupWithDecisions,
  openFileDialog,
  previewBackup,
  saveFileDialog,
} from '../../lib/commands';
import type { BackupConflict, BackupDecision, BackupInvalid, BackupPreview } from '../../types/backend';
import type { AlertType } from '../../components/dialogs';
import { errorMessage } from '../../lib/errors';
import { SINGULAR, exportReport, importReport, type ManagerKind } from './labels';

interface KindFiles {
  extension: string;
  saveTitle: string;
  defaultName: string;
  filterName: string;
}

export const KIND_FILES: Record<ManagerKind, KindFiles> = {
  cameras: { extension: 'kvcameras', saveTitle: 'Export Camera Presets', defaultName: 'Kelvra-Cameras.', filterName: 'Kelvra Camera Presets' },
  films: { extension: 'kvfilms', saveTitle: 'Export Film Presets', defaultName: 'Kelvra-Films.', filterName: 'Kelvra Film Presets' },
  lenses: { extension: 'kvlenses', saveTitle: 'Export Lens Presets', defaultName: 'Kelvra-Lenses.', filterName: 'Kelvra Lens Presets' },
};

function filterOf(kind: ManagerKind) {
  const f = KIND_FILES[kind];
  return [{ name: f.filterName, extensions: [f.extension] }];
}

type Alert = (message: string, type: AlertType) => void;

export async function exportPresets(kind: ManagerKind, showAlert: Alert): Promise<void> {
  const f = KIND_FILES[kind];
  try {
    const path = await saveFileDialog({ title: f.saveTitle, defaultPath: `${f.defaultName}${f.extension}`, filters: filterOf(kind) });
    if (!path) return;
    const summary = await exportBackup(path, {
      kind,
      include_cameras: kind === 'cameras',
      include_films: kind === 'films',
      include_lenses: kind === 'lenses',
      include_config: false,
    });
    showAlert(exportReport(SINGULAR[kind], summary[kind]), 'success');
  } catch (error) {
    showAlert(`Failed to export ${kind}: ${errorMessage(error)}`, 'error');
  }
}

export interface PendingImport {
  path: string;
  conflicts: BackupConflict[];
  invalid: BackupInvalid[];
}

/**
 * Opens a file and previews it. Resolves to the pending import when some
 * conflict of this kind needs a decision; otherwise imports at once.
 */
export async function startImport(
  kind: ManagerKind,
  showAlert: Alert,
  reload: () => Promise<void>,
): Promise<PendingImport | null> {
  try {
    const chosen = await openFileDialog({ multiple: false, directory: false, filters: filterOf(kind) });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return null;
    const preview: BackupPreview = await previewBackup(path);
    const mine = SINGULAR[kind];
    const conflicts = preview.conflicts.filter((c) => c.kind === mine);
    const invalid = preview.invalid.filter((i) => i.kind === mine);
    if (conflicts.length > 0) return { path, conflicts, invalid };
    await runImport(kind, path, [], showAlert, reload, false);
  } catch (error) {
    showAlert(`Failed to import ${kind}: ${errorMessage(error)}`, 'error');
  }
  return null;
}

/** Imports with the decisions, reloads the list and reports the kind's counts. */
export async function runImport(
  kind: ManagerKind,
  path: string,
  decisions: BackupDecision[],
  showAlert: Alert,
  reload: () => Promise<void>,
  catchErrors = true,
): Promise<void> {
  try {
    const summary = await importBackupWithDecisions(path, decisions);
    await reload();
    const mine = SINGULAR[kind];
    const counts = {
      added: summary[`${kind}_added`],
      replaced: summary[`${kind}_replaced`],
      skipped: summary[`${kind}_skipped`],
    };
    const report = importReport(
      mine,
      counts,
      summary.invalid.filter((i) => i.kind === mine),
    );
    showAlert(report.message, report.type);
  } catch (error) {
    if (!catchErrors) throw error;
    showAlert(`Failed to import ${kind}: ${errorMessage(error)}`, 'error');
  }
}

export function decisionKey(c: { kind: string; incoming_index: number }): string {
  return `${c.kind}:${c.incoming_index}`;
}
