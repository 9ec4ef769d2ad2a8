// The Updates section: the channel, a check on demand and its outcome, the
// version the user chose to skip. Nothing is ever installed from here.
import { useEffect, useState } from 'react';
import { checkForUpdates, clearSkippedUpdate, getUpdatePrefs, openUrl, setUpdateChannel } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { webAddress } from '../../lib/site';
import type { UpdateCheckResult, UpdatePrefs } from '../../types/backend';
import { localDateTime } from './local-time';
import type { Notify } from './settings-dialogs';

const DEFAULT_PREFS: UpdatePrefs = {
  channel: 'stable',
  skipped_version: null,
  last_checked: null,
  last_available_version: null,
  allowed_channels: [],
  effective_channel: 'stable',
};

function openLink(url: string) {
  openUrl(url).catch((error) => console.error('Failed to open link:', error));
}

export interface Updates {
  prefs: UpdatePrefs;
  checkResult: UpdateCheckResult | null;
  checking: boolean;
  changeChannel: (channel: string) => Promise<void>;
  checkNow: () => Promise<void>;
  stopSkipping: () => Promise<void>;
}

/** The update preferences, read when the screen comes up, and the last check made here. */
export function useUpdates(notify: Notify): Updates {
  const [prefs, setPrefs] = useState<UpdatePrefs>(DEFAULT_PREFS);
  const [checkResult, setCheckResult] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    getUpdatePrefs()
      .then(setPrefs)
      .catch((error) => console.error('Failed to read update preferences:', error));
  }, []);

  return {
    prefs,
    checkResult,
    checking,
    changeChannel: async (channel) => {
      try {
        setPrefs(await setUpdateChannel(channel));
        setCheckResult(null);
      } catch (error) {
        notify('error', `Failed to change update channel: ${errorMessage(error)}`);
      }
    },
    checkNow: async () => {
      setChecking(true);
      try {
        setCheckResult(await checkForUpdates(true));
        setPrefs(await getUpdatePrefs());
      } catch (error) {
        notify('error', `Update check failed: ${errorMessage(error)}`);
      } finally {
        setChecking(false);
      }
    },
    stopSkipping: async () => {
      try {
        setPrefs(await clearSkippedUpdate());
      } catch (error) {
        console.error('Failed to clear skipped version:', error);
      }
    },
  };
}

export function UpdatesSection({ updates, version }: { updates: Updates; version: string | null }) {
  const { prefs, checkResult } = updates;
  const shownChannel = (prefs.effective_channel || prefs.channel) === 'beta' ? 'beta' : 'stable';
  const downloadsPage = webAddress(checkResult?.downloads_url);
  return (
    <section className="settings-section" id="settings-updates">
      <h3>Updates</h3>
      <label className="settings-field">
        Channel
        <select value={shownChannel} onChange={(e) => void updates.changeChannel(e.target.value)}>
          <option value="stable">Stable</option>
          <option value="beta">Beta (early builds)</option>
        </select>
      </label>
      <button
        type="button"
        className="settings-btn settings-btn--purple"
        disabled={updates.checking}
        onClick={() => void updates.checkNow()}
      >
        {updates.checking ? 'Checking...' : 'Check for updates'}
      </button>
      <p>Installed version: {version ?? '…'}</p>
      <p>Last checked: {localDateTime(prefs.last_checked) ?? 'Not yet'}</p>
      {checkResult && checkResult.success && checkResult.update_available && checkResult.latest && (
        <div className="settings-box settings-box--amber" id="settings-update-available">
          <strong>Version {checkResult.latest.version} is available.</strong>{' '}
          Downloads are on the website, or use the notice at the top of the app.
          <div>
            <button
              type="button"
              className="settings-btn settings-btn--amber"
              onClick={() => {
                if (downloadsPage) openLink(downloadsPage);
                else console.error('Refusing to open a downloads page that is not a web address');
              }}
            >
              Open downloads page
            </button>
          </div>
        </div>
      )}
      {checkResult && checkResult.success && !(checkResult.update_available && checkResult.latest) && (
        <p className="settings-ok" id="settings-update-latest">
          You are on the latest {checkResult.channel} release.
        </p>
      )}
      {checkResult && !checkResult.success && (
        <p className="settings-fail" id="settings-update-failed">
          {checkResult.error
            ? `Could not reach the update server: ${checkResult.error}`
            : 'Could not reach the update server.'}
        </p>
      )}
      {prefs.skipped_version && (
        <p id="settings-skipped">
          {`Skipping version ${prefs.skipped_version}. `}
          <button type="button" className="settings-link-btn" onClick={() => void updates.stopSkipping()}>
            Stop skipping
          </button>
        </p>
      )}
      <p className="settings-note">
        Kelvra checks for updates when it starts. Updates are never installed automatically: you download when
        you like and run the installer when it suits you.
      </p>
    </section>
  );
}
