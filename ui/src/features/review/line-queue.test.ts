import { describe, expect, it } from 'vitest';
import { createLineQueue, IN_USE_MS, untilIdle } from './line-queue';

function harness(costMs: number, budgetMs = 6) {
  let t = 0;
  const sent: string[] = [];
  const slices: (() => void)[] = [];
  const queue = createLineQueue(
    (line) => {
      sent.push(line);
      t += costMs;
    },
    { budgetMs, now: () => t, later: (task) => slices.push(task), next: (task) => slices.push(task) },
  );
  const runSlice = () => slices.shift()?.();
  return { queue, sent, slices, runSlice };
}

const round = (name: string, count: number) => ({ count, line: (k: number) => `${name}${k}` });

describe('createLineQueue', () => {
  it('sends nothing before the first slice, then every line in order across rounds', () => {
    const { queue, sent, slices, runSlice } = harness(0);
    queue.push(round('a', 3));
    queue.push(round('b', 2));
    expect(sent).toEqual([]);
    expect(slices).toHaveLength(1);
    runSlice();
    expect(sent).toEqual(['a0', 'a1', 'a2', 'b0', 'b1']);
    expect(queue.pending()).toBe(0);
    expect(slices).toHaveLength(0);
  });

  it('keeps each slice within its budget and always gets on', () => {
    const { queue, sent, slices, runSlice } = harness(1, 6);
    queue.push(round('a', 20));
    runSlice();
    expect(sent).toHaveLength(6);
    expect(queue.pending()).toBe(14);
    while (slices.length > 0) runSlice();
    expect(sent).toEqual(Array.from({ length: 20 }, (_, k) => `a${k}`));

    // A line that takes longer than the budget still goes, one per slice.
    const slow = harness(50, 6);
    slow.queue.push(round('s', 3));
    slow.runSlice();
    expect(slow.sent).toEqual(['s0']);
    while (slow.slices.length > 0) slow.runSlice();
    expect(slow.sent).toEqual(['s0', 's1', 's2']);
  });

  it('builds a line only when it is sent', () => {
    const { queue, runSlice } = harness(1, 2);
    const built: number[] = [];
    queue.push({ count: 1000, line: (k) => (built.push(k), `x${k}`) });
    runSlice();
    expect(built).toEqual([0, 1]);
  });

  it('starts a slice only once the replies of the last are in', async () => {
    let t = 0;
    const sent: string[] = [];
    const answers: (() => void)[] = [];
    const slices: (() => void)[] = [];
    const queue = createLineQueue(
      (line) => {
        sent.push(line);
        t += 1;
        return new Promise<void>((resolve) => answers.push(resolve));
      },
      { budgetMs: 3, now: () => t, later: (task) => slices.push(task), next: (task) => slices.push(task) },
    );
    queue.push(round('a', 7));
    slices.shift()!();
    expect(sent).toEqual(['a0', 'a1', 'a2']);
    await Promise.resolve();
    expect(slices).toHaveLength(0);
    answers.splice(0, 2).forEach((answer) => answer());
    await new Promise((r) => setTimeout(r, 0));
    expect(slices).toHaveLength(0);
    answers.splice(0).forEach((answer) => answer());
    await new Promise((r) => setTimeout(r, 0));
    expect(slices).toHaveLength(1);
    slices.shift()!();
    expect(sent).toHaveLength(6);
    expect(queue.pending()).toBe(1);
  });
});

describe('createLineQueue while the user is at the page', () => {
  it('starts no slice while the page is in use, and sends on once it has been left alone', () => {
    let busyFor = 300;
    const sent: string[] = [];
    const tasks: (() => void)[] = [];
    const waits: number[] = [];
    const queue = createLineQueue((line) => void sent.push(line), {
      later: (task) => tasks.push(task),
      next: (task) => tasks.push(task),
      hold: () => busyFor,
      after: (task, ms) => {
        waits.push(ms);
        tasks.push(task);
      },
    });
    queue.push(round('a', 3));
    tasks.shift()!();
    expect(sent).toEqual([]);
    expect(waits).toEqual([300]);
    busyFor = 0;
    tasks.shift()!();
    expect(sent).toEqual(['a0', 'a1', 'a2']);
    // A round pushed while a held slice waits joins it, once.
    busyFor = 100;
    queue.push(round('b', 1));
    queue.push(round('c', 1));
    tasks.shift()!();
    expect(tasks).toHaveLength(1);
    busyFor = 0;
    tasks.shift()!();
    expect(sent).toEqual(['a0', 'a1', 'a2', 'b0', 'c0']);
  });
});

describe('untilIdle', () => {
  it('counts the page in use for a while after a press or a key', () => {
    expect(untilIdle(performance.now())).toBe(0);
    window.dispatchEvent(new Event('pointerdown'));
    const at = performance.now();
    expect(untilIdle(at)).toBeGreaterThan(IN_USE_MS - 50);
    expect(untilIdle(at + IN_USE_MS + 1)).toBe(0);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    expect(untilIdle(performance.now())).toBeGreaterThan(0);
  });
});
