// The wizard's last step: what the user chose, the capture dates, the apply
// run with its progress, and the completion panel.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useFocusOnShow, useKeptFocus } from '../../components/keyboard';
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
import { createLineQueue } from './line-queue';
import type { FilmType } from './metadata';
import { paceProgress } from './progress-pace';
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
  /** The page shell's control that stops the run, which the keyboard goes to while the run disables the screen's buttons. */
  stopControl?: () => HTMLElement | null;
}

const NEVER_STOPPING = () => () => {};
// One empty map, so that the roll's dates worked out for it are kept across renders.
const NO_FRAME_DATES: PhotoDates = {};
const NOT_STOPPING = () => false;

const info = (line: string) => void reportInfo(COMPONENT, line);

// The screen's line-per-photo diagnostics, sent between frames (all screens
// share it, so the lines of one visit never cut into another's).
const diagnostics = createLineQueue((line) => reportInfo(COMPONENT, line));

interface ScanDates {
  dates: PhotoDates;
  /** How many photos have one: counted once, not on every draw of a screen a roll of 100,000 photos draws every frame while its previews arrive. */
  count: number;
}

const NO_SCAN_DATES: ScanDates = { dates: {}, count: 0 };

/** Scan dates: the UTC calendar date of each file's creation, loaded once per screen. */
function useScanDates(photos: readonly string[], mode: DateSettings['dateValue']): ScanDates {
  const [scanDates, setScanDates] = useState<ScanDates>(NO_SCAN_DATES);
  const loading = useRef(false);
  const loaded = scanDates.count > 0;
  useEffect(() => {
    if (mode !== 'file_creation' || loaded || loading.current) return;
    loading.current = true;
    let alive = true;
    (async () => {
      info('Loading file creation dates for file_creation mode');
      const map: PhotoDates = {};
      let count = 0;
      try {
        for (const path of photos) {
          try {
            const stats = await getFileStats(path);
            const date = stats.created.split('T')[0];
            if (!(path in map)) count++;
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
      if (alive) setScanDates({ dates: map, count });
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
  const s = useMemo(() => lensSummary(lensData), [lensData]);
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

/**
 * The run's progress. It changes in steps, a few times a second, without an
 * animation between them: the bar's box keeps its size, so a step lays out
 * and paints the bar alone.
 */
function ProgressBox({ progress, label }: { progress: number; label: string }) {
  return (
    <div id="review-progress-indicator">
      <p className="review-progress__title">Processing...</p>
      <div className="review-progress__bar">
        <div className="review-progress__fill" style={{ width: `${progress}%` }}>
          <span className="review-progress__value">{`${Math.round(progress)}%`}</span>
        </div>
      </div>
      <p className="review-progress__label">{label}</p>
    </div>
  );
}

export function ReviewStep(props: ReviewStepProps) {
  const { photos, filmData, cameraData, lensData, dateSettings, onDateSettingsChange, sessionId, outputDir } = props;
  const n = photos.length;
  const [run, setRun] = useState<RunState>(IDLE_RUN);
  // Thumbnails arrive one by one, thousands on a big roll: they gather in one
  // map, and the screen draws what has arrived once per frame.
  // The screens below read the map as it is when they draw.
  const thumbnailMap = useRef<Record<string, string>>({});
  const thumbnails = thumbnailMap.current;
  const [, setThumbnailsDrawn] = useState(0);
  const [thumbnailsLoading, setThumbnailsLoading] = useState(false);
  const [filmTypes, setFilmTypes] = useState<FilmType[]>([]);
  const [assignOpen, setAssignOpen] = useState(false);
  // Back from the Assign Dates screen is a new screen too.
  const heading = useFocusOnShow<HTMLHeadingElement>(assignOpen);
  const { dates: scanDates, count: scanDateCount } = useScanDates(photos, dateSettings.dateValue);
  const lockReleased = useRef(false);
  const mounted = useRef(true);
  // "Apply Metadata →" is disabled while it runs: the keyboard goes on to
  // the control that stops the run (else the screen's heading).
  const actions = useRef<HTMLDivElement>(null);
  const { stopControl } = props;
  useKeptFocus(actions, () => stopControl?.() ?? heading.current);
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
    let frame = 0;
    const drawThumbnails = () => {
      frame = 0;
      if (mounted.current) setThumbnailsDrawn((n) => n + 1);
    };
    loadThumbnails(photos, (path, url) => {
      if (!mounted.current) return;
      thumbnailMap.current[path] = url;
      if (!frame) frame = requestAnimationFrame(drawThumbnails);
    })
      .catch((e) => console.error('Failed to load previews:', e))
      .finally(() => {
        if (!mounted.current) return;
        if (frame) cancelAnimationFrame(frame);
        drawThumbnails();
        setThumbnailsLoading(false);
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
  // A line per photo: they go out between frames, after the change is drawn.
  useEffect(() => {
    const head = [
      `Mounted with ${n} photos`,
      `Scan dates available: ${scanDateCount}`,
      `Date mode: ${dateSettings.dateValue || 'NOT SET'}`,
      `Custom date: ${dateSettings.customDateValue || 'N/A'}`,
    ];
    diagnostics.push({
      count: head.length + photos.length,
      line: (i) => {
        if (i < head.length) return head[i];
        const k = i - head.length;
        return `[${k}] ${fileName(photos[k])}: scanDate = ${scanDates[photos[k]] || 'NOT FOUND'}`;
      },
    });
  }, [scanDates, scanDateCount, dateSettings, photos, n]);

  const pace = useMemo(
    () =>
      paceProgress((patch) => {
        if (mounted.current) setRun((r) => ({ ...r, ...patch }));
      }),
    [],
  );
  useEffect(() => () => pace.cancel(), [pace]);
  const update = useCallback((patch: Partial<RunState>) => pace.update(patch), [pace]);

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
        frameDates={dateSettings.frameDates ?? NO_FRAME_DATES}
        fallbackDate={frameFallbackDate(dateSettings)}
        onChange={(frameDates) => onDateSettingsChange({ ...dateSettings, frameDates })}
        onDone={() => setAssignOpen(false)}
      />
    );
  }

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
            <ProgressBox progress={run.progress} label={stopping ? `Stopping after ${run.progressLabel}…` : run.progressLabel} />
          )}
          {run.done && (
            <CompletionPanel
              photos={photos}
              thumbnails={thumbnails}
              thumbnailsLoading={thumbnailsLoading}
              entries={run.entries}
              stopped={run.stopped}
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
      <div id="review-actions" className="nav-container" ref={actions}>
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
