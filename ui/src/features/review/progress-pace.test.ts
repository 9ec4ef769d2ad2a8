import { describe, expect, it } from 'vitest';
import { paceProgress, type RunPatch } from './progress-pace';

// A clock and a timer queue the test moves by hand.
function harness(intervalMs = 250) {
  let t = 0;
  const tasks: { at: number; task: () => void; off: boolean }[] = [];
  const drawn: RunPatch[] = [];
  const pace = paceProgress((p) => drawn.push(p), {
    intervalMs,
    now: () => t,
    later: (task, ms) => {
      const entry = { at: t + ms, task, off: false };
      tasks.push(entry);
      return () => {
        entry.off = true;
      };
    },
  });
  const advance = (ms: number) => {
    t += ms;
    for (const e of tasks.splice(0).filter((x) => !x.off)) {
      if (e.at <= t) e.task();
      else tasks.push(e);
    }
  };
  return { pace, drawn, advance };
}

describe('paceProgress', () => {
  it('draws the progress of many photos a few times a second, the latest each time', () => {
    const { pace, drawn, advance } = harness();
    pace.update({ processing: true, progress: 0 });
    expect(drawn).toEqual([{ processing: true, progress: 0 }]);
    // 40 photos, 25 ms apart: one second of run.
    for (let k = 0; k < 40; k += 1) {
      pace.update({ progressLabel: `p${k}.jpg`, progress: k + 1 });
      advance(25);
    }
    expect(drawn.length).toBeLessThanOrEqual(1 + 5);
    expect(drawn.length).toBeGreaterThanOrEqual(1 + 3);
    advance(250);
    expect(drawn.at(-1)).toEqual({ progressLabel: 'p39.jpg', progress: 40 });
  });

  it('lands any other change at once, with the progress still waiting before it', () => {
    const { pace, drawn, advance } = harness();
    pace.update({ processing: true });
    pace.update({ progressLabel: 'a.jpg', progress: 30 });
    pace.update({ progress: 100, entries: [] });
    expect(drawn).toEqual([{ processing: true }, { progressLabel: 'a.jpg', progress: 100, entries: [] }]);
    advance(1000);
    expect(drawn).toHaveLength(2);
  });

  it('after a quiet spell the next step is drawn on the next frame', () => {
    const { pace, drawn, advance } = harness();
    pace.update({ progress: 10 });
    advance(0);
    advance(5000);
    pace.update({ progress: 20 });
    advance(0);
    expect(drawn).toEqual([{ progress: 10 }, { progress: 20 }]);
  });

  it('drops what waits when the screen goes', () => {
    const { pace, drawn, advance } = harness();
    pace.update({ processing: true });
    pace.update({ progress: 50 });
    pace.cancel();
    advance(1000);
    expect(drawn).toEqual([{ processing: true }]);
  });
});
