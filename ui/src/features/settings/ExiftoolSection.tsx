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
  check: () => Promise<void>;
  installing: boolean;
  install: () => Promise<void>;
}

/** ExifTool as the back end finds it: looked at when the screen comes up, and after an installation. */
export function useExiftool(notify: Notify): Exiftool {
  const [state, setState] = useState<ExiftoolState>({ path: '', version: '', status: '' });
  const [installing, setInstalling] = useState(false);

  const check = useCallback(async () => {
    setState(await exiftoolStatus(checkExiftool, getExiftoolVersion));
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  return {
    state,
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
  const { state } = exiftool;
  return (
    <section className="settings-section" id="settings-exiftool">
      <h3>ExifTool Management</h3>
      <div className="settings-button-row">
        <button type="button" className="settings-btn settings-btn--purple" onClick={() => void exiftool.check()}>
          Refresh
        </button>
        {state.status === 'Not installed' && (
          <button
            type="button"
            className="settings-btn settings-btn--green"
            disabled={exiftool.installing}
            onClick={() => void exiftool.install()}
          >
            {exiftool.installing ? 'Installing...' : 'Install'}
          </button>
        )}
      </div>
      <p>
        <strong>Status:</strong>{' '}
        <span
          id="settings-exiftool-status"
          className={
            state.status === 'Available'
              ? 'settings-ok'
              : state.status === 'Not installed'
                ? 'settings-fail'
                : 'settings-warn'
          }
        >
          {state.status}
        </span>
      </p>
      <p>
        <strong>Version:</strong> <span id="settings-exiftool-version">{state.version}</span>
      </p>
      <p>
        <strong>Path:</strong>{' '}
        <span id="settings-exiftool-path" className="settings-mono">
          {state.path}
        </span>
      </p>
      {state.status === 'Not installed' && (
        <div className="settings-box settings-box--red" id="settings-exiftool-missing">
          <strong>ExifTool is required for metadata operations.</strong>
          <br />
          Click "Install" to automatically download and install ExifTool for your platform, or install it manually
          from{' '}
          <a href={EXIFTOOL_URL} target="_blank" rel="noopener noreferrer">
            {withoutScheme(EXIFTOOL_URL)}
          </a>
          .
        </div>
      )}
      {state.status === 'Error - Cannot get version' && (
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
