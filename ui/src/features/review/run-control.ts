// The apply run as the page shell sees it: whether one is under way, how
// many photos it has written, and a way to stop it. A run that is stopped
// ends after the photo in flight and still writes its results, so that the
// plug-in learns which photos changed on disk.

export interface RunSnapshot {
  /** A run is under way. */
  active: boolean;
  /** Photos written so far in this run, and the photos of the batch. */
  written: number;
  total: number;
  /** A stop was asked for; the run ends after the photo in flight. */
  stopping: boolean;
}

export interface RunControl {
  snapshot(): RunSnapshot;
  subscribe(listener: () => void): () => void;
  /**
   * Asks the run under way to end after the photo in flight and resolves once
   * it has ended: true when its results were written. Without a run under
   * way it resolves at once, with whether the last run's results were written
   * (true when there was none). `why` is the cause when it is not the user
   * ("the system asked the app to end (SIGTERM)"); the first stop asked for
   * gives it.
   */
  stop(why?: string): Promise<boolean>;

  // Told by the run itself.
  begin(total: number): void;
  wrote(written: number): void;
  stopRequested(): boolean;
  /** Why the run under way is being stopped, when not by the user. */
  stopCause(): string | null;
  end(resultsWritten: boolean): void;
}

const IDLE: RunSnapshot = { active: false, written: 0, total: 0, stopping: false };

export function createRunControl(): RunControl {
  let current = IDLE;
  let cause: string | null = null;
  let lastResultsWritten = true;
  let waiting: ((written: boolean) => void)[] = [];
  const listeners = new Set<() => void>();
  const set = (next: RunSnapshot) => {
    current = next;
    for (const l of [...listeners]) l();
  };
  return {
    snapshot: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    stop(why) {
      if (!current.active) return Promise.resolve(lastResultsWritten);
      if (!current.stopping) {
        cause = why ?? null;
        set({ ...current, stopping: true });
      }
      return new Promise((resolve) => waiting.push(resolve));
    },
    begin(total) {
      cause = null;
      set({ active: true, written: 0, total, stopping: false });
    },
    wrote(written) {
      if (current.active) set({ ...current, written });
    },
    stopRequested: () => current.active && current.stopping,
    stopCause: () => (current.active && current.stopping ? cause : null),
    end(resultsWritten) {
      lastResultsWritten = resultsWritten;
      const resolve = waiting;
      waiting = [];
      set(IDLE);
      for (const r of resolve) r(resultsWritten);
    },
  };
}
