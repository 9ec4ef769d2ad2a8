// The run reports its progress once per photo; the screen draws it a few
// times a second at most. On a window without a GPU every drawn change costs
// the compositor far more than the change itself, and that time is taken
// from ExifTool. Any other change of the run state lands at once, after the
// progress it follows.
import type { RunState } from './apply';

export type RunPatch = Partial<RunState>;

export interface ProgressPace {
  update(patch: RunPatch): void;
  /** Drops a progress change still waiting (the screen is going). */
  cancel(): void;
}

export interface ProgressPaceOptions {
  /** Shortest time between two drawn progress changes, in ms. */
  intervalMs?: number;
  now?: () => number;
  /** Runs `task` after `ms`, on the next frame; returns a way to call it off. */
  later?: (task: () => void, ms: number) => () => void;
}

const PROGRESS_KEYS: ReadonlySet<string> = new Set(['progress', 'progressLabel']);

function onFrameAfter(task: () => void, ms: number): () => void {
  let frame = 0;
  const timer = setTimeout(() => {
    if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(task);
    else task();
  }, ms);
  return () => {
    clearTimeout(timer);
    if (frame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  };
}

export function paceProgress(set: (patch: RunPatch) => void, options: ProgressPaceOptions = {}): ProgressPace {
  const interval = options.intervalMs ?? 250;
  const now = options.now ?? (() => performance.now());
  const later = options.later ?? onFrameAfter;
  let pending: RunPatch | null = null;
  let callOff: (() => void) | null = null;
  let last = -Infinity;

  const flush = () => {
    callOff = null;
    if (!pending) return;
    const patch = pending;
    pending = null;
    last = now();
    set(patch);
  };
  const cancel = () => {
    callOff?.();
    callOff = null;
  };

  return {
    update(patch) {
      const progressOnly = Object.keys(patch).every((k) => PROGRESS_KEYS.has(k));
      pending = { ...pending, ...patch };
      if (!progressOnly) {
        cancel();
        flush();
        return;
      }
      if (!callOff) callOff = later(flush, Math.max(0, last + interval - now()));
    },
    cancel() {
      cancel();
      pending = null;
    },
  };
}
