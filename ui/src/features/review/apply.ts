// The apply run: one write_metadata per photo in batch order, then the usage
// record (not awaited) and the results file for the plug-in. A photo whose
// write fails is recorded as failed and the run goes on.
import { getDebugLogPath, writeMetadata, writeResults } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { reportError, reportInfo, reportWarning } from '../../lib/log';
import type { ProcessedPhoto } from '../../types/backend';
import type { CameraData, DateSettings, FilmData, ReviewLensData } from '../../types/wizard';
import { captureDateTimeFor, type PhotoDates } from './capture-dates';
import {
  buildPhotoMetadata,
  buildResults,
  errorEntry,
  lensFields,
  lensOfPhoto,
  nameHasSpecs,
  resultsPath,
  stoppedText,
  successEntry,
  withSkipped,
  type FilmType,
} from './metadata';
import type { RunControl } from './run-control';

export const COMPONENT = 'ReviewStep';

export interface RunState {
  processing: boolean;
  progress: number;
  progressLabel: string;
  errorText: string | null;
  done: boolean;
  processedPaths: string[];
  entries: ProcessedPhoto[];
  /** A run that was stopped: what it says of that ("Stopped by the user after 2 of 4 photos had been written"). */
  stopped: string | null;
}

export const IDLE_RUN: RunState = {
  processing: false,
  progress: 0,
  progressLabel: '',
  errorText: null,
  done: false,
  processedPaths: [],
  entries: [],
  stopped: null,
};

export interface ApplyInputs {
  /** The batch's photos, each file once. */
  photos: readonly string[];
  /** Every entry of the manifest (a file may be listed twice); the photos when absent. */
  batchPaths?: readonly string[];
  filmData: FilmData;
  cameraData: CameraData;
  lensData: ReviewLensData;
  dateSettings: DateSettings;
  scanDates: PhotoDates;
  filmTypes: readonly FilmType[];
  sessionId: string | null;
  outputDir: string | null;
}

export interface ApplyHooks {
  /** Receives every change of the run state. */
  update: (patch: Partial<RunState>) => void;
  /** Counts the presets used; not awaited. */
  recordUsage: () => Promise<unknown>;
  /** Releases the batch lock (the caller makes sure it happens once). */
  releaseLock: () => void;
  /** Told of the run's progress; a stop asked for through it ends the run after the photo in flight. */
  control?: RunControl;
}

export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

const json = (value: unknown) => JSON.stringify(value, null, 2);
const info = (line: string) => void reportInfo(COMPONENT, line);
const error = (line: string) => void reportError(COMPONENT, line);

// A photo's lines are held until its write has been handed to the back end,
// and go out while ExifTool works on it. Sent before the write, each of them
// was a command that the app's main thread had to take ahead of the write
// itself, and on a busy machine every one of those waits for a core held
// ExifTool back (a roll of 36 took 1.2 to 1.3 × as long as the same writes
// without a window). The lines keep their order.
interface HeldLines {
  info: (line: string) => void;
  error: (line: string) => void;
  /** Sends what is held, in order. */
  flush: () => void;
}

function holdLines(): HeldLines {
  const held: { error: boolean; line: string }[] = [];
  return {
    info: (line) => void held.push({ error: false, line }),
    error: (line) => void held.push({ error: true, line }),
    flush: () => {
      for (const { error: isError, line } of held.splice(0)) (isError ? error : info)(line);
    },
  };
}

export async function applyMetadata(inputs: ApplyInputs, hooks: ApplyHooks): Promise<void> {
  // The run works on what the screen held when the button was pressed.
  const { photos, filmData, cameraData, lensData, sessionId, outputDir } = inputs;
  const dateSettings = { ...inputs.dateSettings };
  const scanDates = { ...inputs.scanDates };
  const filmTypes = [...inputs.filmTypes];
  const batchPaths = inputs.batchPaths ?? photos;
  const n = photos.length;
  const entries: ProcessedPhoto[] = [];
  const outputPath = resultsPath(outputDir);
  const { control } = hooks;
  let written = 0;
  let stopped = false;
  let resultsWritten = false;

  // Each photo's lines, held until its write has been handed over.
  const lines = holdLines();
  control?.begin(n);
  hooks.update({ processing: true, errorText: null, progress: 0 });
  try {
    info('=== Starting Metadata Application ===');
    info(`Photos to process: ${n}`);
    info('Helper mode: true');
    info('Overwrite existing: false');
    try {
      info(`Debug log location: ${await getDebugLogPath()}`);
    } catch (e) {
      void reportWarning(COMPONENT, `Could not get debug log path: ${errorMessage(e)}`);
    }

    const multiple = lensData.mode === 'multiple';
    const batchLens = multiple ? null : lensFields(lensOfPhoto(lensData, ''));
    for (let k = 0; k < n; k += 1) {
      // Asked to stop: the photo in flight has been finished; the rest stay as they are.
      if (control?.stopRequested()) {
        stopped = true;
        break;
      }
      const path = photos[k];
      const name = fileName(path);
      hooks.update({ progressLabel: name, progress: ((k + 1) / n) * 60 });
      let lens;
      let date;
      if (multiple) {
        lines.info(`[${k + 1}] Building metadata for photo: ${path}`);
        lines.info(`[${k + 1}] Assigned lens ID: ${lensData.lensAssignments[path]}`);
        const photoLens = lensOfPhoto(lensData, path);
        lines.info(`[${k + 1}] Assigned lens data: ${json(photoLens?.lens ?? null)}`);
        if (photoLens?.mode === 'multiple' && photoLens.lens.lens_name) {
          const specs = nameHasSpecs(photoLens.lens.lens_name);
          lines.info(
            `Lens name: "${photoLens.lens.lens_name}", hasFocal: ${specs.hasFocal}, hasAperture: ${specs.hasAperture}, alreadyHasSpecs: ${specs.already}`,
          );
        }
        lens = lensFields(photoLens);
        lines.info(`Processing photo [${k}]: ${name}, Date mode: ${dateSettings.dateValue}`);
        date = captureDateTimeFor(dateSettings, photos, scanDates, k, lines.info, 'multiple', lines.error);
      } else {
        lens = batchLens!;
        lines.info(`BATCH: Processing photo [${k}]: ${name}, Date mode: ${dateSettings.dateValue}`);
        date = captureDateTimeFor(dateSettings, photos, scanDates, k, lines.info, 'batch', lines.error);
        lines.info(`[${k + 1}] Camera data (batch): ${json(cameraData)}`);
      }
      const metadata = buildPhotoMetadata(filmData, cameraData, lens, date, filmTypes);
      lines.info(`[${k + 1}/${n}] Writing metadata to: ${path}`);
      lines.info(`[${k + 1}] Metadata object: ${json(metadata)}`);
      const started = performance.now();
      const write = writeMetadata([path], metadata);
      lines.flush();
      try {
        await write;
        lines.info(`[${k + 1}] Successfully wrote metadata in ${(performance.now() - started).toFixed(2)}ms`);
        entries.push(successEntry(path, metadata));
        written += 1;
        control?.wrote(written);
      } catch (e) {
        const text = errorMessage(e);
        lines.error(`[${k + 1}] Failed to write metadata ${multiple ? 'for' : 'to'} ${path}: ${text}`);
        lines.error(`[${k + 1}] Error details: ${json(e)}`);
        entries.push(errorEntry(path, text));
      }
    }
    lines.flush();
    const stopText = stopped ? stoppedText(written, n, control?.stopCause() ?? null) : null;
    if (stopText) info(stopText);
    else if (!multiple) info(`Successfully wrote metadata to ${n} photos`);

    hooks.update({ progress: 100, processedPaths: [...photos], entries: [...entries], stopped: stopText });
    info('=== Metadata Application Complete ===');
    info(`Total photos processed: ${n}`);
    info(`Results: ${json(entries)}`);
    hooks.update({ done: true });

    hooks.recordUsage().catch((e) => console.error('Failed to record preset usage:', e));

    const complete = buildResults(withSkipped(batchPaths, entries), sessionId);
    // A run that did not finish is not a success, whatever its photos did.
    const results = stopText ? { ...complete, status: 'error' as const, error: stopText } : complete;
    try {
      await writeResults(results, outputPath);
      resultsWritten = true;
      hooks.releaseLock();
    } catch (e) {
      console.error('Failed to write results.json:', e);
      hooks.update({ errorText: `Failed to write results: ${errorMessage(e)}` });
    }
  } catch (e) {
    // A run that broke off still sends what it held, before its error.
    lines.flush();
    console.error('Failed to apply metadata:', e);
    const text = errorMessage(e);
    hooks.update({ errorText: text, done: false });
    try {
      await writeResults({ ...buildResults(entries, sessionId), status: 'error', error: text }, outputPath);
      resultsWritten = true;
      hooks.releaseLock();
    } catch (e2) {
      console.error('Failed to write error results.json:', e2);
    }
  } finally {
    hooks.update({ processing: false });
    control?.end(resultsWritten);
  }
}
