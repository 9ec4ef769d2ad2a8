// Per-call time of a sync command through the real WebKit bridge: 1,000
// calls of get_app_version, one after another, timed inside the page of the
// real window (under Xvfb, started through WebKitWebDriver). Peer in the
// same page: a round trip of the page's own fetch() of its embedded
// index.html. Target: median at most 1 ms. Run through
// bench/webkit_bridge_bench.sh.
import { startApp } from '../tests/e2e/lib/app.js';
import { targets } from './targets.mjs';

const calls = Number(process.env.KELVRA_BENCH_CALLS || 1000);
const verdicts = targets();
const app = await startApp();
try {
  await app.ready();
  const result = await app.run(`
    const [n] = arguments;
    const k = window.__KELVRA__;
    const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];
    (async () => {
      for (let i = 0; i < 50; i++) await k.invoke('get_app_version');  // warm-up
      // The page's clock ticks in whole milliseconds, so calls are timed in
      // groups of ten: each sample is the mean of ten consecutive calls.
      const times = [];
      const t00 = performance.now();
      for (let i = 0; i < n; i += 10) {
        const t0 = performance.now();
        for (let j = 0; j < 10; j++) await k.invoke('get_app_version');
        times.push((performance.now() - t0) / 10);
      }
      const mean = (performance.now() - t00) / n;
      times.sort((a, b) => a - b);
      // Peer in the same page: a round trip of the page's own fetch() to the
      // embedded scheme (also a trip to the application and back).
      const peer = [];
      for (let i = 0; i < 200; i += 10) {
        const t0 = performance.now();
        for (let j = 0; j < 10; j++) await (await fetch('/index.html', { cache: 'no-store' })).text();
        peer.push((performance.now() - t0) / 10);
      }
      peer.sort((a, b) => a - b);
      done({ n, mean, median: pct(times, 0.5), p99: pct(times, 0.99), max: times[times.length - 1],
             fetchMedian: pct(peer, 0.5) });
    })();
  `, calls);
  const f = (x) => x.toFixed(3);
  console.log(`WebKit bridge, ${result.n} sequential get_app_version calls (samples: means of 10 calls):`);
  console.log(`  mean ${f(result.mean)} ms, median ${f(result.median)} ms, p99 ${f(result.p99)} ms, max ${f(result.max)} ms`);
  console.log(`  peer: fetch() of the embedded index.html, median ${f(result.fetchMedian)} ms` +
              ` (bridge/fetch ratio ${(result.median / result.fetchMedian).toFixed(2)})`);
  verdicts.figure({ what: `get_app_version from the page, median of ${result.n} calls`, ours: result.median, unit: 'ms', max: 1,
    peer: result.fetchMedian, peerName: 'fetch() of the embedded index.html' });
} finally {
  await app.stop();
}
verdicts.finish();
