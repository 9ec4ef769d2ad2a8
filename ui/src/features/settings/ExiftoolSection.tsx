// The ExifTool Management section: where the back end finds ExifTool and
// which version answers, looked at again on demand, and its installation
// when it is missing.
import { useCallback, useEffect, useState } from 'react';
import { checkExiftool, ensureExiftool, getExiftoolVersion } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { EXIFTOOL_URL, withoutScheme } from '../../lib/site';
import { exiftoolStatus, type ExiftoolState } from './diagnostics';
import type { Notify } from './settings-dialogs';

export interface Exiftool {
  state: ExiftoolState;
  /** A look for ExifTool is under way (it downloads a copy when none is installed). */
  looking: boolean;
  check: () => Promise<void>;
  installing: boolean;
  install: () => Promise<void>;
}

/** ExifTool as the back end finds it: looked at when the screen comes up, and after an installation. */
export function useExiftool(notify: Notify): Exiftool {
  const [state, setState] = useState<ExiftoolState>({ path: '', version: '', status: '' });
  const [looking, setLooking] = useState(false);
  const [installing, setInstalling] = useState(false);

  const check = useCallback(async () => {
    setLooking(true);
    try {
      setState(await exiftoolStatus(checkExiftool, getExiftoolVersion));
    } finally {
      setLooking(false);
    }
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  return {
    state,
    looking,
    check,
    installing,
    install: async () => {
      setInstalling(true);
      try {
        await ensureExiftool();
        await check();
        notify('success', 'ExifTool installation completed successfully!');
      } catch (error) {
        notify('error', `Failed to install ExifTool: ${errorMessage(error)}`);
      } finally {
        setInstalling(false);
      }
    },
  };
}

export function ExiftoolSection({ exiftool }: { exiftool: Exiftool }) {
  const { state, looking, installing } = exiftool;
  // The look and the install run in the back end's workers: the rest of the
  // screen goes on meanwhile, and this section says what it is waiting for.
  const busy = looking || installing;
  const status = installing ? 'Installing ExifTool…' : looking ? 'Looking for ExifTool…' : state.status;
  return (
    <section className="settings-section" id="settings-exiftool" aria-busy={busy}>
      <h3>ExifTool Management</h3>
      <div className="settings-button-row">
        <button
          type="button"
          className="settings-btn settings-btn--purple"
          disabled={busy}
          onClick={() => void exiftool.check()}
        >
          Refresh
        </button>
        {state.status === 'Not installed' && (
          <button
            type="button"
            className="settings-btn settings-btn--green"
            disabled={busy}
            onClick={() => void exiftool.install()}
          >
            {installing ? 'Installing...' : 'Install'}
          </button>
        )}
      </div>
      <p>
        <strong>Status:</strong>{' '}
        <span
          id="settings-exiftool-status"
          role="status"
          className={
            !busy && state.status === 'Available'
              ? 'settings-ok'
              : !busy && state.status === 'Not installed'
                ? 'settings-fail'
                : 'settings-warn'
          }
        >
          {status}
        </span>
      </p>
      {busy && (
        <p className="settings-note" id="settings-exiftool-looking">
          Where none is installed, a copy is downloaded; this can take a minute, and the rest of Settings can be
          used meanwhile.
        </p>
      )}
      <p>
        <strong>Version:</strong> <span id="settings-exiftool-version">{state.version}</span>
      </p>
      <p>
        <strong>Path:</strong>{' '}
        <span id="settings-exiftool-path" className="settings-mono">
          {state.path}
        </span>
      </p>
      {!busy && state.status === 'Not installed' && (
        <div className="settings-box settings-box--red" id="settings-exiftool-missing">
          <strong>ExifTool is required for metadata operations.</strong>
          <br />
          Click "Install" to automatically download and install ExifTool for your platform, or install it manually
          from{' '}
          <a href={EXIFTOOL_URL} target="_blank" rel="noopener noreferrer">
            {withoutScheme(EXIFTOOL_URL)}
          </a>
          .
          {state.error && (
            <>
              <br />
              <span id="settings-exiftool-error">Looking for it failed: {state.error}</span>
            </>
          )}
        </div>
      )}
      {!busy && state.status === 'Error - Cannot get version' && (
        <div className="settings-box settings-box--amber" id="settings-exiftool-warning">
          <strong>ExifTool is installed but may have issues.</strong>
          <br />
          The tool was found but cannot be executed properly. This may be due to missing Perl modules or
          permission issues. Try reinstalling ExifTool or check the debug logs for more details.
        </div>
      )}
    </section>
  );
}
