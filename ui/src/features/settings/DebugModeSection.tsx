// The Debug Mode section: whether detailed logs are written, as the back end
// reports it, and the switch.
import { useCallback, useEffect, useState } from 'react';
import { disableDebugLogging, enableDebugLogging, isDebugEnabled } from '../../lib/commands';

export interface DebugMode {
  enabled: boolean;
  toggle: () => Promise<void>;
}

/** Debug logging as the back end has it: read when the screen comes up, and again after each switch. */
export function useDebugMode(): DebugMode {
  const [enabled, setEnabled] = useState(false);

  const read = useCallback(async () => {
    try {
      setEnabled(!!(await isDebugEnabled()));
    } catch (error) {
      console.error('Failed to load debug status:', error);
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  return {
    enabled,
    toggle: async () => {
      try {
        if (enabled) await disableDebugLogging();
        else await enableDebugLogging();
      } catch (error) {
        console.error('Failed to toggle debug mode:', error);
      }
      await read();
    },
  };
}

export function DebugModeSection({ mode }: { mode: DebugMode }) {
  return (
    <section className="settings-section" id="settings-debug-mode">
      <h3>Debug Mode</h3>
      <p>Debug logging is {mode.enabled ? 'enabled' : 'disabled'}</p>
      <p className="settings-note">
        {mode.enabled ? 'Detailed logs are being recorded' : 'No debug logs are being recorded'}
      </p>
      <button
        type="button"
        className={mode.enabled ? 'settings-btn settings-btn--red' : 'settings-btn settings-btn--green'}
        onClick={() => void mode.toggle()}
      >
        {mode.enabled ? 'Disable' : 'Enable'}
      </button>
    </section>
  );
}
