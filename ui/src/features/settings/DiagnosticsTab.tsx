// The Diagnostics tab: debug mode, the logs, a report, what the system is,
// the configuration's status, ExifTool and the preview cache.
import { artwork } from '../../lib/artwork';
import type { CurrentConfig, FrameSizeConfig } from '../../lib/presets/custom-config';
import { ConfigurationStatus } from './ConfigurationSection';
import { DebugLogsSection, useDebugLogs, type DebugLogs } from './DebugLogsSection';
import { DebugModeSection, useDebugMode, type DebugMode } from './DebugModeSection';
import { DebugReportSection, useDebugReport, type DebugReport } from './DebugReportSection';
import { ExiftoolSection, useExiftool, type Exiftool } from './ExiftoolSection';
import { PreviewCacheSection, usePreviewCache, type PreviewCache } from './PreviewCacheSection';
import type { Ask, Notify } from './settings-dialogs';
import { SystemInfoSection } from './SystemInfoSection';
import { TabBody } from './TabBody';

export interface Diagnostics {
  debugMode: DebugMode;
  debugLogs: DebugLogs;
  report: DebugReport;
  exiftool: Exiftool;
  cache: PreviewCache;
}

/** The tab's sections' state; debug mode, ExifTool and the cache are read when the screen comes up. */
export function useDiagnostics(notify: Notify, ask: Ask): Diagnostics {
  const debugMode = useDebugMode();
  const exiftool = useExiftool(notify);
  const cache = usePreviewCache(notify);
  const debugLogs = useDebugLogs(notify, ask);
  const report = useDebugReport(notify);
  return { debugMode, debugLogs, report, exiftool, cache };
}

export function DiagnosticsTab({
  diagnostics,
  version,
  config,
  frameConfig,
}: {
  diagnostics: Diagnostics;
  version: string | null;
  config: CurrentConfig;
  frameConfig: FrameSizeConfig;
}) {
  return (
    <TabBody id="settings-diagnostics-tab" icon={artwork.diagnostics} title="Diagnostics">
      <DebugModeSection mode={diagnostics.debugMode} />
      <DebugLogsSection logs={diagnostics.debugLogs} />
      <DebugReportSection report={diagnostics.report} />
      <SystemInfoSection version={version} />
      <ConfigurationStatus config={config} frameConfig={frameConfig} />
      <ExiftoolSection exiftool={diagnostics.exiftool} />
      <PreviewCacheSection cache={diagnostics.cache} />
    </TabBody>
  );
}
