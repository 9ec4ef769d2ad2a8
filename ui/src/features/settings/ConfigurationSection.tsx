// The configuration's sections: its status (what is configured, when it
// last changed) and its management, which restores the defaults after a
// question and says how that went.
import { useState } from 'react';
import { AlertModal, ConfirmModal } from '../../components/dialogs';
import { resetCustomConfig, type CurrentConfig, type FrameSizeConfig } from '../../lib/presets/custom-config';
import { localDateTime } from './local-time';

const RESTORED = 'Default settings restored successfully!';

export interface RestoreDefaults {
  restoring: boolean;
  /** The question before the restore is open. */
  open: boolean;
  ask: () => void;
  close: () => void;
  run: () => Promise<void>;
  /** How the restore went; null while there is nothing to say. */
  outcome: string | null;
  closeOutcome: () => void;
}

/** @param reload loads the configuration again once the defaults are back */
export function useRestoreDefaults(reload: () => Promise<void>): RestoreDefaults {
  const [restoring, setRestoring] = useState(false);
  const [open, setOpen] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  return {
    restoring,
    open,
    ask: () => setOpen(true),
    close: () => setOpen(false),
    run: async () => {
      setRestoring(true);
      try {
        await resetCustomConfig();
        await reload();
        setOutcome(RESTORED);
      } catch (error) {
        console.error('Failed to restore default settings:', error);
        setOutcome('Failed to restore default settings.');
      } finally {
        setRestoring(false);
      }
    },
    outcome,
    closeOutcome: () => setOutcome(null),
  };
}

export function ConfigurationSection({ restore }: { restore: RestoreDefaults }) {
  return (
    <section className="settings-section">
      <h3>Configuration Management</h3>
      <p>Manage custom film types, formats, and camera frame sizes</p>
      <button type="button" className="settings-restore-btn" disabled={restore.restoring} onClick={restore.ask}>
        {restore.restoring ? 'Restoring...' : 'Restore Default Settings'}
      </button>
    </section>
  );
}

/**
 * The restore's question and outcome. The screen draws them whichever tab is
 * shown: the outcome of a restore still shows when the user has gone to
 * another tab while it ran.
 */
export function RestoreDialogs({ restore }: { restore: RestoreDefaults }) {
  return (
    <>
      <ConfirmModal
        open={restore.open}
        onClose={restore.close}
        onConfirm={() => void restore.run()}
        title="Restore Default Settings"
        message="Are you sure you want to restore default settings? This will overwrite all custom configurations."
        confirmText="Restore"
        cancelText="Cancel"
        confirmStyle="danger"
      />
      <AlertModal
        open={restore.outcome !== null}
        onClose={restore.closeOutcome}
        title={restore.outcome?.includes('successfully') ? 'Success' : 'Error'}
        message={restore.outcome ?? ''}
        type={restore.outcome?.includes('successfully') ? 'success' : 'error'}
        className="settings-restore-outcome"
      />
    </>
  );
}

export function ConfigurationStatus({ config, frameConfig }: { config: CurrentConfig; frameConfig: FrameSizeConfig }) {
  const defaultCategories = Object.keys(config.frameSizeConfig.defaults).length;
  const userCategories = Object.keys(frameConfig.userCustom).filter((k) => frameConfig.userCustom[k]?.length).length;
  return (
    <section className="settings-section" id="settings-config-status">
      <h3>Configuration Status</h3>
      <p>
        <strong>Custom Configuration:</strong> Loaded
      </p>
      <p>
        <strong>Film Types:</strong> {config.filmTypes.length} configured
      </p>
      <p>
        <strong>Film Formats:</strong> {config.filmFormats.length} configured
      </p>
      <p>
        <strong>Camera Frame Sizes:</strong>{' '}
        {`${defaultCategories} default categories, ${userCategories} user custom categories`}
      </p>
      {config.lastModified && (
        <p>
          <strong>Last Modified:</strong> {localDateTime(config.lastModified)}
        </p>
      )}
    </section>
  );
}
