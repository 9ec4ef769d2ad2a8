// Diagnostics that come a line per photo (thousands on a big roll) go out in
// slices between frames: the click that caused them is drawn first, and the
// page never spends more than a few milliseconds at a time sending them.
// Lines keep their order, across rounds too. When sending a line gives a
// promise (its reply), the next slice waits for the replies of the last: the
// page handles each reply as a task of its own, and the replies of a
// roll's worth of slices, arriving together, kept it from a click for as
// long as they took. While the user is at the pointer or the keyboard no
// slice starts: a roll of 100,000 photos makes 100,000 lines on every change
// of the dates, and a click, its frame and the next click come first.

export interface LineRound {
  /** How many lines the round has. */
  count: number;
  /** Line `k` of the round, built when it is sent. */
  line: (k: number) => string;
}

export interface LineQueue {
  push(round: LineRound): void;
  /** Lines not yet sent. */
  pending(): number;
}

export interface LineQueueOptions {
  /** Milliseconds of sending per slice. */
  budgetMs?: number;
  now?: () => number;
  /** Runs `task` once the page has had a chance to draw: the first slice after a push. */
  later?: (task: () => void) => void;
  /** Runs `task` as a task of its own: the slices that follow. */
  next?: (task: () => void) => void;
  /** Milliseconds to hold the next slice back for (0: send now); by default while the user has just acted. */
  hold?: () => number;
  /** Runs `task` after `ms` milliseconds. */
  after?: (task: () => void, ms: number) => void;
}

/** How long after the last press, key or turn of the wheel the page counts as in use. */
export const IN_USE_MS = 400;

let lastInput = -Infinity;
let watchingInput = false;

/** Milliseconds until the page has been left alone for `IN_USE_MS` (0 when it has). */
export function untilIdle(now: number = performance.now()): number {
  if (!watchingInput && typeof window !== 'undefined') {
    watchingInput = true;
    const saw = () => {
      lastInput = performance.now();
    };
    for (const type of ['pointerdown', 'keydown', 'wheel']) window.addEventListener(type, saw, { capture: true, passive: true });
  }
  return Math.max(0, lastInput + IN_USE_MS - now);
}

const afterNextPaint = (task: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(task, 0));
  else setTimeout(task, 0);
};

export function createLineQueue(send: (line: string) => void | Promise<unknown>, options: LineQueueOptions = {}): LineQueue {
  const budget = options.budgetMs ?? 6;
  const now = options.now ?? (() => performance.now());
  const later = options.later ?? afterNextPaint;
  // The page draws between two tasks whenever it has a frame to draw.
  const next = options.next ?? ((task: () => void) => void setTimeout(task, 0));
  const hold = options.hold ?? (() => untilIdle(now()));
  const after = options.after ?? ((task: () => void, ms: number) => void setTimeout(task, ms));
  const rounds: { round: LineRound; next: number }[] = [];
  let scheduled = false;

  const slice = () => {
    const wait = hold();
    if (wait > 0) {
      after(slice, wait);
      return;
    }
    scheduled = false;
    const end = now() + budget;
    const replies: Promise<unknown>[] = [];
    while (rounds.length > 0) {
      const head = rounds[0];
      while (head.next < head.round.count) {
        const reply = send(head.round.line(head.next));
        if (reply) replies.push(reply);
        head.next += 1;
        // At least one line per slice, so that a slow clock can't stall the queue.
        if (now() >= end) break;
      }
      if (head.next >= head.round.count) rounds.shift();
      if (now() >= end) break;
    }
    if (rounds.length > 0) {
      scheduled = true;
      if (replies.length === 0) next(slice);
      else void Promise.allSettled(replies).then(() => next(slice));
    }
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    later(slice);
  };

  return {
    push(round) {
      if (round.count <= 0) return;
      rounds.push({ round, next: 0 });
      schedule();
    },
    pending: () => rounds.reduce((n, r) => n + r.round.count - r.next, 0),
  };
}
