// The Debug Logs section: the logs as last read, read again on demand, and
// cleared after a question.
import { useState } from 'react';
import { clearDebugLogsWithMessage, getDebugLogs } from '../../lib/commands';
import type { Ask, Notify } from './settings-dialogs';

const CLEARED_BY_USER = 'Cleared by user from Settings';

export interface DebugLogs {
  /** The logs as last read; empty until the user asks for them. */
  text: string;
  refresh: () => Promise<void>;
  askClear: () => void;
}

export function useDebugLogs(notify: Notify, ask: Ask): DebugLogs {
  const [text, setText] = useState('');

  const refresh = async () => {
    try {
      setText(await getDebugLogs());
    } catch (error) {
      console.error('Failed to load debug logs:', error);
    }
  };

  const clear = async () => {
    try {
      await clearDebugLogsWithMessage(CLEARED_BY_USER);
      setText('');
      await refresh();
      notify('success', 'Debug logs cleared successfully!');
    } catch (error) {
      console.error('Failed to clear debug logs:', error);
      notify('error', 'Failed to clear debug logs.');
    }
  };

  return {
    text,
    refresh,
    askClear: () =>
      ask({
        title: 'Clear Debug Logs',
        message: 'Are you sure you want to clear all debug logs?',
        confirmText: 'Clear',
        onConfirm: () => void clear(),
      }),
  };
}

export function DebugLogsSection({ logs }: { logs: DebugLogs }) {
  return (
    <section className="settings-section" id="settings-debug-logs">
      <h3>Debug Logs</h3>
      <div className="settings-button-row">
        <button type="button" className="settings-btn settings-btn--purple" onClick={() => void logs.refresh()}>
          Refresh
        </button>
        <button type="button" className="settings-btn settings-btn--red" onClick={logs.askClear}>
          Clear
        </button>
      </div>
      <textarea
        className="settings-log"
        readOnly
        value={logs.text}
        placeholder="Debug logs will appear here when debug mode is enabled..."
      />
    </section>
  );
}
