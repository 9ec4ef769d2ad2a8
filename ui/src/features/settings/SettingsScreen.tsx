// The settings screen of the "settings" mode: updates, the account panel and
// the configuration reset (General), the user's film and camera catalogue
// additions, diagnostics, and About.
//
// Each section keeps its state in a hook that the screen calls, not in the
// section: a tab the user leaves and comes back to shows what it showed, and
// an outcome that arrives while another tab is shown still reaches its dialog.
import { useState } from 'react';
import { useFocusOnShow } from '../../components/keyboard';
import { artwork } from '../../lib/artwork';
import { AboutTab } from './AboutTab';
import { AccountPanel } from './AccountPanel';
import { useAppVersion } from './app-version';
import { CameraSettingsTab } from './CameraSettingsTab';
import { useConfigTabsState } from './config-tabs-state';
import { ConfigurationSection, RestoreDialogs, useRestoreDefaults } from './ConfigurationSection';
import { DiagnosticsTab, useDiagnostics } from './DiagnosticsTab';
import { FilmSettingsTab } from './FilmSettingsTab';
import { SettingsDialogsView, useSettingsDialogs } from './settings-dialogs';
import { TabBody } from './TabBody';
import { UpdatesSection, useUpdates } from './UpdatesSection';
import { useSettingsConfig } from './use-settings-config';

export type SettingsTab = 'general' | 'film-settings' | 'camera-settings' | 'diagnostics' | 'about';

const TABS: { id: SettingsTab; label: string; icon: string | null }[] = [
  { id: 'general', label: 'General', icon: artwork.settings },
  { id: 'film-settings', label: 'Film Settings', icon: artwork.film },
  { id: 'camera-settings', label: 'Camera Settings', icon: artwork.cameras },
  { id: 'diagnostics', label: 'Diagnostics', icon: artwork.diagnostics },
  { id: 'about', label: 'About', icon: null },
];

export function SettingsScreen() {
  const [tab, setTab] = useState<SettingsTab>('general');
  const dialogs = useSettingsDialogs();
  const { notify } = dialogs;
  // These ask the back end in this order when the screen comes up: the
  // configuration, debug mode, ExifTool, the cache, the version and the
  // update preferences.
  const { loading, config, frameConfig, reload } = useSettingsConfig();
  const diagnostics = useDiagnostics(notify, dialogs.ask);
  const version = useAppVersion();
  const updates = useUpdates(notify);
  const restore = useRestoreDefaults(reload);
  const configTabs = useConfigTabsState();
  // Once the screen is loaded its first tab's heading takes the focus; a
  // later tab leaves the focus on the tab the user chose.
  const heading = useFocusOnShow<HTMLHeadingElement>(loading);

  if (loading || !config || !frameConfig) {
    return (
      <div className="settings-loading" style={{ fontSize: 18 }}>
        Loading settings...
      </div>
    );
  }

  const tabProps = { config, frameConfig, reload, notify, ask: dialogs.ask };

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
        <TabBody
          id="settings-general-tab"
          icon={artwork.settings}
          iconClass="settings-title-icon settings-title-icon--amber"
          title="General Settings"
          headingRef={heading}
        >
          <UpdatesSection updates={updates} version={version} />
          <AccountPanel onSignedOut={() => {}} onAlert={(text, kind) => notify(kind, text)} />
          <ConfigurationSection restore={restore} />
        </TabBody>
      )}

      {tab === 'film-settings' && <FilmSettingsTab {...tabProps} state={configTabs.film} />}
      {tab === 'camera-settings' && <CameraSettingsTab {...tabProps} state={configTabs.camera} />}

      {tab === 'diagnostics' && (
        <DiagnosticsTab diagnostics={diagnostics} version={version} config={config} frameConfig={frameConfig} />
      )}

      {tab === 'about' && <AboutTab version={version} />}

      <RestoreDialogs restore={restore} />
      <SettingsDialogsView dialogs={dialogs} />
    </div>
  );
}
