// How a window bench says whether its targets are met, in the words the
// back end's benches (bench/bench_support.hpp) and the shell's
// (bench_target in bench/load.sh) use too: for each target its figure, the
// peer's from the same run, their ratio and "met" or "NOT met", then a count.
// Every target is an upper bound: on a figure (a time, a size) or on the
// figure's ratio to its peer (ours ÷ the peer's). A figure the run could not
// take counts as not met.
//
// What the bench is told, by its environment:
//   KELVRA_BENCH_STRICT=1        a missed target makes the exit status MISSED_STATUS
//   KELVRA_BENCH_TARGET_SCALE=F  every bound is F times what it is (0.01: every target missed on purpose)
//   KELVRA_BENCH_STRESS=N        the machine is loaded on purpose (bench/load.sh runs stress-ng beside
//                                the bench): a target with a loaded bound takes that one
//
//   const verdicts = targets();
//   verdicts.ratio({ what: 'apply, 36 photos', ours: 1675, peer: 1605, peerName: 'kelvra-bridge', unit: 'ms', max: 1.05, loadedMax: 1.15 });
//   verdicts.figure({ what: 'start-up', ours: 1502, unit: 'ms', max: 1500, peer: 1386, peerName: '…' });
//   verdicts.finish();

export const MISSED_STATUS = 2;

/** True when the bench was told the machine is loaded on purpose. */
export function toldLoaded() {
  const v = process.env.KELVRA_BENCH_STRESS ?? '';
  return v !== '' && v !== '0';
}

function targetScale() {
  const v = process.env.KELVRA_BENCH_TARGET_SCALE ?? '';
  if (v === '') return 1;
  const f = Number(v);
  if (!(f > 0)) throw new Error(`KELVRA_BENCH_TARGET_SCALE: a number above 0, not ${v}`);
  return f;
}

/** A figure as the reports print it: three significant digits or whole units, thousands separated. */
export function figureText(v) {
  if (v === null || v === undefined || !Number.isFinite(v)) return '—';
  const a = Math.abs(v);
  if (a >= 1000) return `${v < 0 ? '-' : ''}${Math.round(a).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',')}`;
  if (a >= 100) return v.toFixed(0);
  if (a >= 10) return v.toFixed(1);
  if (a >= 1) return v.toFixed(2);
  return v.toFixed(3);
}

export function targets() {
  // Read before the bench runs, so that a wrong value stops it at once.
  const scale = targetScale();
  const strict = process.env.KELVRA_BENCH_STRICT === '1';
  let met = 0;
  let missed = 0;
  const scaled = (bound, unit) => (scale === 1 ? '' : ` (the bound ${figureText(bound)} ${unit} scaled by ${scale})`);
  const line = ({ what, ours, unit, peer, peerName }, target, ok) => {
    let text = `target: ${what}: ours ${figureText(ours)} ${unit}`;
    if (peerName !== undefined) text += `, peer ${figureText(peer)} ${unit} (${peerName}), ratio ${Number.isFinite(ours / peer) ? (ours / peer).toFixed(3) : '—'} ×`;
    else text += ', no peer in this bench';
    console.log(`${text}, ${target}: ${ok ? 'met' : 'NOT met'}`);
    if (ok) met += 1;
    else missed += 1;
  };
  return {
    /** `ours` held to `max` × the peer's (`loadedMax` when the bench was told the machine is loaded). */
    ratio(t) {
      const loaded = t.loadedMax !== undefined && toldLoaded();
      const bound = loaded ? t.loadedMax : t.max;
      const what = t.loadedMax === undefined ? t.what : `${t.what} (${loaded ? 'loaded' : 'quiet'})`;
      const r = t.ours / t.peer;
      const b = bound * scale;
      line({ ...t, what }, `target <= ${figureText(b)} ×${scaled(bound, '×')}`, Number.isFinite(r) && r <= b);
    },
    /** `ours` held to `max` in its own unit, the peer's from the same run beside it when `peerName` is given. */
    figure(t) {
      const b = t.max * scale;
      line(t, `target <= ${figureText(b)} ${t.unit}${scaled(t.max, t.unit)}`, Number.isFinite(t.ours) && t.ours <= b);
    },
    /** Prints the count and sets the exit status. */
    finish() {
      let text = met + missed ? `targets: ${met} met, ${missed} NOT met` : 'targets: none in this bench';
      text += toldLoaded() ? `; loaded bounds (KELVRA_BENCH_STRESS=${process.env.KELVRA_BENCH_STRESS})` : '; quiet bounds (KELVRA_BENCH_STRESS unset)';
      if (scale !== 1) text += `; every bound scaled by ${scale} (KELVRA_BENCH_TARGET_SCALE)`;
      if (strict && missed) text += `; exit status ${MISSED_STATUS} (KELVRA_BENCH_STRICT=1)`;
      console.log(text);
      if (strict && missed && !process.exitCode) process.exitCode = MISSED_STATUS;
    },
  };
}
