// The settings screen of the "settings" mode: updates, the account panel and
// the configuration reset (General), the user's film and camera catalogue
// additions, diagnostics, and About.
import { useCallback, useEffect, useState } from 'react';
import { AlertModal, ConfirmModal } from '../../components/dialogs';
import { useFocusOnShow } from '../../components/keyboard';
import { artwork } from '../../lib/artwork';
import {
  checkExiftool,
  checkForUpdates,
  clearDebugLogsWithMessage,
  clearPreviewCache,
  clearSkippedUpdate,
  disableDebugLogging,
  enableDebugLogging,
  ensureExiftool,
  generateDebugReport,
  getAppVersion,
  getDebugLogs,
  getExiftoolVersion,
  getPreviewCacheInfo,
  getUpdatePrefs,
  isDebugEnabled,
  openUrl,
  setUpdateChannel,
} from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { formatBytes } from '../../lib/previews';
import {
  getCurrentConfig,
  loadFrameSizeConfig,
  resetCustomConfig,
  type CurrentConfig,
  type FrameSizeConfig,
} from '../../lib/presets/catalogue';
import { DOCUMENTATION_URL, EXIFTOOL_URL, LIBRAW_URL, SITE_URL, SUPPORT_URL, webAddress, withoutScheme } from '../../lib/site';
import type { PreviewCacheInfo, UpdateCheckResult, UpdatePrefs } from '../../types/backend';
import { AccountPanel } from './AccountPanel';
import { CameraSettingsTab, FilmSettingsTab, useConfigTabsState, type MessageKind, type Question } from './ConfigTabs';
import { exiftoolStatus, removedPreviewsText, type ExiftoolState } from './diagnostics';

export type SettingsTab = 'general' | 'film-settings' | 'camera-settings' | 'diagnostics' | 'about';

const TITLES: Record<MessageKind, string> = { success: 'Success', error: 'Error', warning: 'Warning', info: 'Info' };

const DEFAULT_PREFS: UpdatePrefs = {
  channel: 'stable',
  skipped_version: null,
  last_checked: null,
  last_available_version: null,
  allowed_channels: [],
  effective_channel: 'stable',
};

const CLEARED_BY_USER = 'Cleared by user from Settings';
const RESTORED = 'Default settings restored successfully!';

function localDateTime(stamp: string | null | undefined): string | null {
  if (!stamp) return null;
  const d = new Date(stamp);
  return Number.isNaN(d.getTime()) ? stamp : d.toLocaleString();
}

function openLink(url: string) {
  openUrl(url).catch((error) => console.error('Failed to open link:', error));
}

export function SettingsScreen() {
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<SettingsTab>('general');
  // Once the screen is loaded its first tab's heading takes the focus; a
  // later tab leaves the focus on the tab the user chose.
  const heading = useFocusOnShow<HTMLHeadingElement>(loading);
  const [config, setConfig] = useState<CurrentConfig | null>(null);
  const [frameConfig, setFrameConfig] = useState<FrameSizeConfig | null>(null);
  const [debugEnabled, setDebugEnabled] = useState(false);
  const [debugLogs, setDebugLogs] = useState('');
  const [description, setDescription] = useState('');
  const [generating, setGenerating] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [prefs, setPrefs] = useState<UpdatePrefs>(DEFAULT_PREFS);
  const [checkResult, setCheckResult] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [cache, setCache] = useState<PreviewCacheInfo | null>(null);
  const [clearing, setClearing] = useState(false);
  const [exiftool, setExiftool] = useState<ExiftoolState>({ path: '', version: '', status: '' });
  const [installing, setInstalling] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [restoreOutcome, setRestoreOutcome] = useState<string | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);
  const [message, setMessage] = useState<{ kind: MessageKind; text: string } | null>(null);
  const configTabs = useConfigTabsState();

  const notify = useCallback((kind: MessageKind, text: string) => setMessage({ kind, text }), []);

  const loadConfig = useCallback(async () => {
    const current = await getCurrentConfig();
    const frames = await loadFrameSizeConfig();
    setConfig(current);
    // A copy: the lists show the configuration as it was loaded, apart from
    // the page-wide cache that later changes replace.
    setFrameConfig(structuredClone(frames));
    setLoading(false);
  }, []);

  const readDebugStatus = useCallback(async () => {
    try {
      setDebugEnabled(!!(await isDebugEnabled()));
    } catch (error) {
      console.error('Failed to load debug status:', error);
    }
  }, []);

  const runExiftoolCheck = useCallback(async () => {
    setExiftool(await exiftoolStatus(checkExiftool, getExiftoolVersion));
  }, []);

  const readCache = useCallback(async () => {
    try {
      setCache(await getPreviewCacheInfo());
    } catch (error) {
      console.error('Failed to read preview cache info:', error);
    }
  }, []);

  useEffect(() => {
    void loadConfig();
    void readDebugStatus();
    void runExiftoolCheck();
    void readCache();
    getAppVersion()
      .then(setVersion)
      .catch((error) => console.error('Failed to read app version:', error));
    getUpdatePrefs()
      .then(setPrefs)
      .catch((error) => console.error('Failed to read update preferences:', error));
  }, [loadConfig, readDebugStatus, runExiftoolCheck, readCache]);

  // ---- General ----

  const shownChannel = (prefs.effective_channel || prefs.channel) === 'beta' ? 'beta' : 'stable';

  const changeChannel = async (channel: string) => {
    try {
      setPrefs(await setUpdateChannel(channel));
      setCheckResult(null);
    } catch (error) {
      notify('error', `Failed to change update channel: ${errorMessage(error)}`);
    }
  };

  const checkNow = async () => {
    setChecking(true);
    try {
      setCheckResult(await checkForUpdates(true));
      setPrefs(await getUpdatePrefs());
    } catch (error) {
      notify('error', `Update check failed: ${errorMessage(error)}`);
    } finally {
      setChecking(false);
    }
  };

  const stopSkipping = async () => {
    try {
      setPrefs(await clearSkippedUpdate());
    } catch (error) {
      console.error('Failed to clear skipped version:', error);
    }
  };

  const restoreDefaults = async () => {
    setRestoring(true);
    try {
      await resetCustomConfig();
      await loadConfig();
      setRestoreOutcome(RESTORED);
    } catch (error) {
      console.error('Failed to restore default settings:', error);
      setRestoreOutcome('Failed to restore default settings.');
    } finally {
      setRestoring(false);
    }
  };

  // ---- Diagnostics ----

  const toggleDebug = async () => {
    try {
      if (debugEnabled) await disableDebugLogging();
      else await enableDebugLogging();
    } catch (error) {
      console.error('Failed to toggle debug mode:', error);
    }
    await readDebugStatus();
  };

  const refreshLogs = async () => {
    try {
      setDebugLogs(await getDebugLogs());
    } catch (error) {
      console.error('Failed to load debug logs:', error);
    }
  };

  const clearLogs = async () => {
    try {
      await clearDebugLogsWithMessage(CLEARED_BY_USER);
      setDebugLogs('');
      await refreshLogs();
      notify('success', 'Debug logs cleared successfully!');
    } catch (error) {
      console.error('Failed to clear debug logs:', error);
      notify('error', 'Failed to clear debug logs.');
    }
  };

  const generateReport = async () => {
    if (!description.trim()) {
      notify('warning', 'Please enter a description of the issue');
      return;
    }
    setGenerating(true);
    try {
      const path = await generateDebugReport(description);
      setDescription('');
      notify('success', `Debug report generated successfully at: ${path}`);
    } catch (error) {
      console.error('Failed to generate debug report:', error);
      notify('error', 'Failed to generate debug report.');
    } finally {
      setGenerating(false);
    }
  };

  const install = async () => {
    setInstalling(true);
    try {
      await ensureExiftool();
      await runExiftoolCheck();
      notify('success', 'ExifTool installation completed successfully!');
    } catch (error) {
      notify('error', `Failed to install ExifTool: ${errorMessage(error)}`);
    } finally {
      setInstalling(false);
    }
  };

  const clearCache = async () => {
    setClearing(true);
    try {
      const removed = await clearPreviewCache();
      await readCache();
      notify('success', removedPreviewsText(removed.files, removed.bytes));
    } catch (error) {
      notify('error', `Failed to clear preview cache: ${errorMessage(error)}`);
    } finally {
      setClearing(false);
    }
  };

  if (loading || !config || !frameConfig) {
    return (
      <div className="settings-loading" style={{ fontSize: 18 }}>
        Loading settings...
      </div>
    );
  }

  const tabProps = { config, frameConfig, reload: loadConfig, notify, ask: setQuestion };
  const downloadsPage = webAddress(checkResult?.downloads_url);
  const defaultCategories = Object.keys(config.frameSizeConfig.defaults).length;
  const userCategories = Object.keys(frameConfig.userCustom).filter((k) => frameConfig.userCustom[k]?.length).length;

  const TABS: { id: SettingsTab; label: string; icon: string | null }[] = [
    { id: 'general', label: 'General', icon: artwork.settings },
    { id: 'film-settings', label: 'Film Settings', icon: artwork.film },
    { id: 'camera-settings', label: 'Camera Settings', icon: artwork.cameras },
    { id: 'diagnostics', label: 'Diagnostics', icon: artwork.diagnostics },
    { id: 'about', label: 'About', icon: null },
  ];

  return (
    <div id="settings-root" className="settings-root">
      <nav className="settings-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            className={tab === t.id ? 'settings-tab settings-tab--active' : 'settings-tab'}
            data-tab={t.id}
            onClick={() => setTab(t.id)}
          >
            {t.icon ? (
              <img src={t.icon} alt="" className="settings-tab-icon" />
            ) : (
              <span className="settings-tab-badge" aria-hidden="true">
                i
              </span>
            )}
            {t.label}
          </button>
        ))}
      </nav>

      {tab === 'general' && (
        <div className="settings-tab-body" id="settings-general-tab">
          <h2 ref={heading} tabIndex={-1} className="settings-tab-title">
            <img src={artwork.settings} alt="" className="settings-title-icon settings-title-icon--amber" />
            General Settings
          </h2>
          <section className="settings-section" id="settings-updates">
            <h3>Updates</h3>
            <label className="settings-field">
              Channel
              <select value={shownChannel} onChange={(e) => void changeChannel(e.target.value)}>
                <option value="stable">Stable</option>
                <option value="beta">Beta (early builds)</option>
              </select>
            </label>
            <button
              type="button"
              className="settings-btn settings-btn--purple"
              disabled={checking}
              onClick={() => void checkNow()}
            >
              {checking ? 'Checking...' : 'Check for updates'}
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
                <button type="button" className="settings-link-btn" onClick={() => void stopSkipping()}>
                  Stop skipping
                </button>
              </p>
            )}
            <p className="settings-note">
              Kelvra checks for updates when it starts. Updates are never installed automatically: you download when
              you like and run the installer when it suits you.
            </p>
          </section>
          <AccountPanel onSignedOut={() => {}} onAlert={(text, kind) => notify(kind, text)} />
          <section className="settings-section">
            <h3>Configuration Management</h3>
            <p>Manage custom film types, formats, and camera frame sizes</p>
            <button
              type="button"
              className="settings-restore-btn"
              disabled={restoring}
              onClick={() => setRestoreOpen(true)}
            >
              {restoring ? 'Restoring...' : 'Restore Default Settings'}
            </button>
          </section>
        </div>
      )}

      {tab === 'film-settings' && <FilmSettingsTab {...tabProps} state={configTabs.film} />}
      {tab === 'camera-settings' && <CameraSettingsTab {...tabProps} state={configTabs.camera} />}

      {tab === 'diagnostics' && (
        <div className="settings-tab-body" id="settings-diagnostics-tab">
          <h2 className="settings-tab-title">
            <img src={artwork.diagnostics} alt="" className="settings-title-icon" />
            Diagnostics
          </h2>
          <section className="settings-section" id="settings-debug-mode">
            <h3>Debug Mode</h3>
            <p>Debug logging is {debugEnabled ? 'enabled' : 'disabled'}</p>
            <p className="settings-note">
              {debugEnabled ? 'Detailed logs are being recorded' : 'No debug logs are being recorded'}
            </p>
            <button
              type="button"
              className={debugEnabled ? 'settings-btn settings-btn--red' : 'settings-btn settings-btn--green'}
              onClick={() => void toggleDebug()}
            >
              {debugEnabled ? 'Disable' : 'Enable'}
            </button>
          </section>
          <section className="settings-section" id="settings-debug-logs">
            <h3>Debug Logs</h3>
            <div className="settings-button-row">
              <button type="button" className="settings-btn settings-btn--purple" onClick={() => void refreshLogs()}>
                Refresh
              </button>
              <button
                type="button"
                className="settings-btn settings-btn--red"
                onClick={() =>
                  setQuestion({
                    title: 'Clear Debug Logs',
                    message: 'Are you sure you want to clear all debug logs?',
                    confirmText: 'Clear',
                    onConfirm: () => void clearLogs(),
                  })
                }
              >
                Clear
              </button>
            </div>
            <textarea
              className="settings-log"
              readOnly
              value={debugLogs}
              placeholder="Debug logs will appear here when debug mode is enabled..."
            />
          </section>
          <section className="settings-section" id="settings-debug-report">
            <h3>Generate Debug Report</h3>
            <p>Create a comprehensive debug report to help troubleshoot issues</p>
            <label className="settings-field">
              Issue Description
              <textarea
                value={description}
                placeholder="Describe the issue you're experiencing..."
                onChange={(e) => setDescription(e.target.value)}
              />
            </label>
            <button
              type="button"
              className="settings-btn settings-btn--purple"
              disabled={generating}
              onClick={() => void generateReport()}
            >
              {generating ? 'Generating...' : 'Generate Report'}
            </button>
          </section>
          <section className="settings-section" id="settings-system-info">
            <h3>System Information</h3>
            <p>
              <strong>Application:</strong> Kelvra Lightroom Plugin
            </p>
            <p>
              <strong>Version:</strong> {version ?? '…'}
            </p>
            <p>
              <strong>Platform:</strong> {navigator.platform}
            </p>
            <p>
              <strong>User Agent:</strong> {navigator.userAgent}
            </p>
          </section>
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
          <section className="settings-section" id="settings-exiftool">
            <h3>ExifTool Management</h3>
            <div className="settings-button-row">
              <button type="button" className="settings-btn settings-btn--purple" onClick={() => void runExiftoolCheck()}>
                Refresh
              </button>
              {exiftool.status === 'Not installed' && (
                <button
                  type="button"
                  className="settings-btn settings-btn--green"
                  disabled={installing}
                  onClick={() => void install()}
                >
                  {installing ? 'Installing...' : 'Install'}
                </button>
              )}
            </div>
            <p>
              <strong>Status:</strong>{' '}
              <span
                id="settings-exiftool-status"
                className={
                  exiftool.status === 'Available'
                    ? 'settings-ok'
                    : exiftool.status === 'Not installed'
                      ? 'settings-fail'
                      : 'settings-warn'
                }
              >
                {exiftool.status}
              </span>
            </p>
            <p>
              <strong>Version:</strong> <span id="settings-exiftool-version">{exiftool.version}</span>
            </p>
            <p>
              <strong>Path:</strong>{' '}
              <span id="settings-exiftool-path" className="settings-mono">
                {exiftool.path}
              </span>
            </p>
            {exiftool.status === 'Not installed' && (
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
            {exiftool.status === 'Error - Cannot get version' && (
              <div className="settings-box settings-box--amber" id="settings-exiftool-warning">
                <strong>ExifTool is installed but may have issues.</strong>
                <br />
                The tool was found but cannot be executed properly. This may be due to missing Perl modules or
                permission issues. Try reinstalling ExifTool or check the debug logs for more details.
              </div>
            )}
          </section>
          <section className="settings-section" id="settings-preview-cache">
            <h3>Preview Cache</h3>
            <div className="settings-button-row">
              <button type="button" className="settings-btn settings-btn--purple" onClick={() => void readCache()}>
                Refresh
              </button>
              <button
                type="button"
                className="settings-btn settings-btn--red"
                disabled={clearing || !cache || cache.files === 0}
                onClick={() => void clearCache()}
              >
                {clearing ? 'Clearing...' : 'Clear'}
              </button>
            </div>
            <p>
              <strong>Previews:</strong> <span id="settings-cache-files">{cache ? cache.files : '…'}</span>
            </p>
            <p>
              <strong>Size:</strong> <span id="settings-cache-size">{cache ? formatBytes(cache.bytes) : '…'}</span>
            </p>
            <p>
              <strong>Location:</strong>{' '}
              <span className="settings-mono" id="settings-cache-path">
                {cache ? cache.path : '…'}
              </span>
            </p>
            <p className="settings-note">
              Previews are generated the first time a photo is shown and reused afterwards. Entries older than 30 days
              are removed at launch and the cache is kept under 300 MB.
            </p>
          </section>
        </div>
      )}

      {tab === 'about' && (
        <div className="settings-tab-body" id="settings-about-tab">
          <div className="settings-about-header">
            <img src={artwork.kelvraLogo} alt="Kelvra" style={{ height: 80 }} />
            <h2>About Kelvra</h2>
          </div>
          <section className="settings-section">
            <h3>Application Information</h3>
            <p>
              <strong>Kelvra Lightroom Plugin</strong>
            </p>
            <p>Version {version ?? '…'}</p>
            <p>
              A comprehensive tool for managing film photography metadata, helping photographers organize and track
              their film stock, cameras, and lenses with detailed information and preset management.
            </p>
          </section>
          <section className="settings-section">
            <h3>Third-Party Libraries</h3>
            <div className="settings-credit">
              <strong>ExifTool</strong>
              <p>Copyright © 2003–2025 Phil Harvey.</p>
              <p>Licensed under the GNU General Public License v3.</p>
              <a href={EXIFTOOL_URL} target="_blank" rel="noopener noreferrer">
                {withoutScheme(EXIFTOOL_URL)}
              </a>
            </div>
            <div className="settings-credit">
              <strong>LibRaw</strong>
              <p>
                Camera RAW image processing library. Licensed under the GNU Lesser General Public License v2.1
                (LGPL-2.1).
              </p>
              <a href={LIBRAW_URL} target="_blank" rel="noopener noreferrer">
                {withoutScheme(LIBRAW_URL)}
              </a>
            </div>
          </section>
          <section className="settings-section">
            <h3>Features</h3>
            <ul>
              <li>Film stock management and presets</li>
              <li>Camera and lens database</li>
              <li>Metadata writing with ExifTool</li>
              <li>Custom configuration options</li>
              <li>Lightroom plugin integration</li>
              <li>Cross-platform compatibility</li>
            </ul>
          </section>
          <section className="settings-section">
            <h3>Support & Resources</h3>
            {[
              ['Website:', SITE_URL],
              ['Documentation:', DOCUMENTATION_URL],
              ['Support:', SUPPORT_URL],
            ].map(([label, url]) => (
              <p key={label}>
                <strong>{label}</strong>{' '}
                <a href={url} target="_blank" rel="noopener noreferrer">
                  {withoutScheme(url)}
                </a>
              </p>
            ))}
          </section>
        </div>
      )}

      <ConfirmModal
        open={restoreOpen}
        onClose={() => setRestoreOpen(false)}
        onConfirm={() => void restoreDefaults()}
        title="Restore Default Settings"
        message="Are you sure you want to restore default settings? This will overwrite all custom configurations."
        confirmText="Restore"
        cancelText="Cancel"
        confirmStyle="danger"
      />
      <AlertModal
        open={restoreOutcome !== null}
        onClose={() => setRestoreOutcome(null)}
        title={restoreOutcome?.includes('successfully') ? 'Success' : 'Error'}
        message={restoreOutcome ?? ''}
        type={restoreOutcome?.includes('successfully') ? 'success' : 'error'}
        className="settings-restore-outcome"
      />
      <ConfirmModal
        open={question !== null}
        onClose={() => setQuestion(null)}
        onConfirm={() => question?.onConfirm()}
        title={question?.title ?? ''}
        message={question?.message ?? ''}
        confirmText={question?.confirmText}
        cancelText="Cancel"
        confirmStyle="danger"
      />
      <AlertModal
        open={message !== null}
        onClose={() => setMessage(null)}
        title={message ? TITLES[message.kind] : ''}
        message={message?.text ?? ''}
        type={message?.kind ?? 'info'}
      />
    </div>
  );
}
