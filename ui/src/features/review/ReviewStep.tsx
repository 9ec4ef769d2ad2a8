// The wizard's last step: what the user chose, the capture dates, the apply
// run with its progress, and the completion panel.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useFocusOnShow } from '../../components/keyboard';
import { artwork } from '../../lib/artwork';
import { getDebugLogPath, getFileStats } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { reportError, reportInfo, reportWarning } from '../../lib/log';
import type {
  CameraData,
  DateSettings,
  DestinationSettings,
  FilmData,
  ReviewLensData,
  TransitionDirection,
} from '../../types/wizard';
import { applyMetadata, COMPONENT, fileName, IDLE_RUN, type RunState } from './apply';
import { AssignDatesScreen } from './AssignDatesScreen';
import { frameFallbackDate, type PhotoDates } from './capture-dates';
import { CompletionPanel } from './CompletionPanel';
import { DateModePanel } from './DateModePanel';
import { filmFormatLabel, lensSummary, plural } from './lens-summary';
import type { FilmType } from './metadata';
import type { RunControl } from './run-control';
import { loadFilmTypes, loadThumbnails, recordUsage } from './shared';

export interface ReviewStepProps {
  /** The batch's photos, each file once. */
  photos: string[];
  /** Every entry of the manifest, for the results (the photos when absent). */
  batchPaths?: readonly string[];
  filmData: FilmData;
  cameraData: CameraData;
  lensData: ReviewLensData;
  destinationSettings: DestinationSettings;
  dateSettings: DateSettings;
  onDateSettingsChange: (settings: DateSettings) => void;
  transitionDirection: TransitionDirection;
  helperMode: boolean;
  sessionId: string | null;
  outputDir: string | null;
  onBack: () => void;
  /** Ends the batch (after the results are written). */
  onComplete: () => void;
  /** Removes the batch lock file once. */
  onReleaseLock: () => Promise<void>;
  /** Through it the page shell sees the run and can stop it. */
  runControl?: RunControl;
}

const NEVER_STOPPING = () => () => {};
const NOT_STOPPING = () => false;

const info = (line: string) => void reportInfo(COMPONENT, line);

/** Scan dates: the UTC calendar date of each file's creation, loaded once per screen. */
function useScanDates(photos: readonly string[], mode: DateSettings['dateValue']): PhotoDates {
  const [scanDates, setScanDates] = useState<PhotoDates>({});
  const loading = useRef(false);
  const loaded = Object.keys(scanDates).length > 0;
  useEffect(() => {
    if (mode !== 'file_creation' || loaded || loading.current) return;
    loading.current = true;
    let alive = true;
    (async () => {
      info('Loading file creation dates for file_creation mode');
      const map: PhotoDates = {};
      try {
        for (const path of photos) {
          try {
            const stats = await getFileStats(path);
            const date = stats.created.split('T')[0];
            map[path] = date;
            info(`Loaded scan date for ${fileName(path)}: ${date}`);
          } catch (e) {
            void reportError(COMPONENT, `Failed to get file stats for ${path}: ${errorMessage(e)}`);
          }
        }
      } catch (e) {
        void reportError(COMPONENT, `Failed to load file creation dates: ${errorMessage(e)}`);
      }
      loading.current = false;
      if (alive) setScanDates(map);
    })();
    return () => {
      alive = false;
      loading.current = false;
    };
  }, [photos, mode, loaded]);
  return scanDates;
}

function SummaryBox({ icon, title, primary, children }: { icon: string; title: string; primary?: boolean; children: React.ReactNode }) {
  return (
    <div className={`review-summary-box${primary ? ' primary' : ''}`}>
      <div className="review-summary-box__icon-wrapper">
        <img src={icon} alt="" className="review-summary-box__icon" />
      </div>
      <div className="review-summary-box__content">
        <h4 className="review-summary-box__title">{title}</h4>
        <div className="review-summary-box__text">{children}</div>
      </div>
    </div>
  );
}

function LensesCard({ lensData }: { lensData: ReviewLensData }) {
  const s = lensSummary(lensData);
  if (s.kind === 'none') return <strong>No Lens Data</strong>;
  if (s.kind === 'single') {
    return (
      <>
        <strong>{s.title}</strong>
        {s.subtitle && <div className="review-summary-box__subtitle">{s.subtitle}</div>}
      </>
    );
  }
  if (s.lines.length === 0) return <>No lenses assigned</>;
  return (
    <>
      {s.lines.map((line, i) => (
        <div key={i} className="review-summary-box__detail">
          {line}
        </div>
      ))}
    </>
  );
}

export function ReviewStep(props: ReviewStepProps) {
  const { photos, filmData, cameraData, lensData, dateSettings, onDateSettingsChange, sessionId, outputDir } = props;
  const n = photos.length;
  const [run, setRun] = useState<RunState>(IDLE_RUN);
  const [thumbnails, setThumbnails] = useState<Record<string, string>>({});
  const [thumbnailsLoading, setThumbnailsLoading] = useState(false);
  const [filmTypes, setFilmTypes] = useState<FilmType[]>([]);
  const [assignOpen, setAssignOpen] = useState(false);
  // Back from the Assign Dates screen is a new screen too.
  const heading = useFocusOnShow<HTMLHeadingElement>(assignOpen);
  const scanDates = useScanDates(photos, dateSettings.dateValue);
  const lockReleased = useRef(false);
  const mounted = useRef(true);
  const { runControl } = props;
  const stopping = useSyncExternalStore(
    runControl ? runControl.subscribe : NEVER_STOPPING,
    runControl ? () => runControl.snapshot().stopping : NOT_STOPPING,
  );

  useEffect(() => {
    mounted.current = true;
    console.log('ReviewStep mounted with:', { photos, filmData, cameraData, lensData, dateSettings, sessionId, outputDir });
    setRun(IDLE_RUN);
    setThumbnailsLoading(true);
    loadThumbnails(photos, (path, url) => {
      if (mounted.current) setThumbnails((t) => ({ ...t, [path]: url }));
    })
      .catch((e) => console.error('Failed to load previews:', e))
      .finally(() => {
        if (mounted.current) setThumbnailsLoading(false);
      });
    loadFilmTypes()
      .then((types) => {
        if (mounted.current) setFilmTypes(types);
      })
      .catch((e) => console.error('Failed to load film types:', e));
    getDebugLogPath()
      .then((path) => info(`Debug log file: ${path}`))
      .catch((e) => void reportWarning(COMPONENT, `Could not get debug log path: ${errorMessage(e)}`));
    return () => {
      mounted.current = false;
    };
    // Mount-time work only; a fresh screen is mounted for every visit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Date diagnostics, each time the scan dates or the settings change.
  useEffect(() => {
    info(`Mounted with ${n} photos`);
    info(`Scan dates available: ${Object.keys(scanDates).length}`);
    info(`Date mode: ${dateSettings.dateValue || 'NOT SET'}`);
    info(`Custom date: ${dateSettings.customDateValue || 'N/A'}`);
    photos.forEach((p, k) => info(`[${k}] ${fileName(p)}: scanDate = ${scanDates[p] || 'NOT FOUND'}`));
  }, [scanDates, dateSettings, photos, n]);

  const update = useCallback((patch: Partial<RunState>) => {
    if (mounted.current) setRun((r) => ({ ...r, ...patch }));
  }, []);

  const start = () => {
    if (run.processing) return;
    void applyMetadata(
      { photos, batchPaths: props.batchPaths, filmData, cameraData, lensData, dateSettings, scanDates, filmTypes, sessionId, outputDir },
      {
        update,
        control: runControl,
        recordUsage: () => recordUsage(cameraData, filmData, lensData),
        releaseLock: () => {
          if (lockReleased.current) return;
          lockReleased.current = true;
          void props.onReleaseLock();
        },
      },
    );
  };

  if (assignOpen) {
    return (
      <AssignDatesScreen
        photos={photos}
        thumbnails={thumbnails}
        frameDates={dateSettings.frameDates ?? {}}
        fallbackDate={frameFallbackDate(dateSettings)}
        onChange={(frameDates) => onDateSettingsChange({ ...dateSettings, frameDates })}
        onDone={() => setAssignOpen(false)}
      />
    );
  }

  const progress = Math.round(run.progress);
  return (
    <div id="review-step-root">
      <div id="review-step-header">
        <img src={artwork.writeData} alt="" className="wizard-step-header-icon" />
        <div>
          <h2 ref={heading} tabIndex={-1} className="review-step-title">
            Review &amp; Apply
          </h2>
          <p className="review-step-subtitle">
            {`Review your settings and apply metadata to ${n} ${plural(n, 'photo', 'photos')}`}
          </p>
        </div>
      </div>
      <div id="review-step-content" className="wizard-pane-enter-from-right">
        <div id="review-step-content-inner">
          {!run.done && (
            <DateModePanel
              photos={photos}
              settings={dateSettings}
              onChange={onDateSettingsChange}
              onOpenAssign={() => setAssignOpen(true)}
            />
          )}
          {!run.done && (
            <div id="review-summary-cards">
              <SummaryBox icon={artwork.importIcon} title="Photos" primary>
                <strong>{n}</strong>
                {` ${plural(n, 'photo', 'photos')} selected`}
              </SummaryBox>
              <SummaryBox icon={artwork.film} title="Film">
                <strong>{`${filmData.manufacturer} ${filmData.film_name}`}</strong>
                <div className="review-summary-box__subtitle">{`ISO ${filmData.iso} • ${filmFormatLabel(filmData.format)}`}</div>
              </SummaryBox>
              <SummaryBox icon={artwork.cameras} title="Camera">
                <strong>{`${cameraData.make} ${cameraData.model}`}</strong>
                {cameraData.serial && <div className="review-summary-box__subtitle">{`S/N: ${cameraData.serial}`}</div>}
              </SummaryBox>
              <SummaryBox icon={artwork.lens} title="Lenses">
                <LensesCard lensData={lensData} />
              </SummaryBox>
            </div>
          )}
          {run.processing && (
            <div id="review-progress-indicator">
              <p className="review-progress__title">Processing...</p>
              {/* The fill slides in from the left instead of changing its width: the
                  same look, but the web view only moves a layer rather than laying
                  out and repainting the bar on every frame of a run. */}
              <div className="review-progress__bar">
                <div className="review-progress__fill" style={{ transform: `translateX(${run.progress - 100}%)` }} />
                <span className="review-progress__value" style={{ width: `${run.progress}%` }}>{`${progress}%`}</span>
              </div>
              <p className="review-progress__label">
                {stopping ? `Stopping after ${run.progressLabel}…` : run.progressLabel}
              </p>
            </div>
          )}
          {run.done && (
            <CompletionPanel
              photos={photos}
              thumbnails={thumbnails}
              thumbnailsLoading={thumbnailsLoading}
              entries={run.entries}
              filmData={filmData}
              cameraData={cameraData}
              lensData={lensData}
              onReturn={props.onComplete}
            />
          )}
          {run.errorText && (
            <div id="review-error" className="review-error">
              <strong>✕ Error</strong>
              <p>{run.errorText}</p>
            </div>
          )}
        </div>
      </div>
      <div id="review-actions" className="nav-container">
        <button
          type="button"
          id="review-back-button"
          className="review-back"
          disabled={run.processing}
          onClick={props.onBack}
        >
          ← Back
        </button>
        {!run.done && (
          <button
            type="button"
            id="review-apply-button"
            className={`review-apply${run.processing ? ' processing' : ''}`}
            disabled={run.processing}
            onClick={start}
          >
            {run.processing ? 'Processing...' : 'Apply Metadata →'}
          </button>
        )}
      </div>
    </div>
  );
}
