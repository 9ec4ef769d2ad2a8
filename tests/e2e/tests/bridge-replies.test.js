// The command bridge under load: thousands of calls in flight while the page
// reloads, calls the shell drops unanswered, and replies that come only after
// the bridge has been quiet for longer than WebKit keeps its script context
// (about 10 s). The application must stay up and every reply that reaches a
// page must be whole. Run it against an AddressSanitizer build too:
// scripts/asan-e2e.sh.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { startRecorded, until } from '../lib/batch.js';

const QUIET_MS = 12000;
const LATE = 24;
const IN_FLIGHT = 3000;
const DROPPED = 200;

// A download server that holds every request until told to answer.
async function startHoldingService() {
  const held = [];
  const server = http.createServer((req, res) => {
    req.resume();
    held.push(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    held: () => held.length,
    answerAll() {
      for (const res of held.splice(0)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('held');
      }
    },
    stop: () => new Promise((r) => {
      for (const res of held.splice(0)) res.destroy();
      server.closeAllConnections?.();
      server.close(() => r());
    }),
  };
}

// Starts `count` downloads that the server holds (a download waits far
// longer than the quiet spell); the page keeps their outcomes in window.__late.
const START_LATE = `
  const [count, base] = arguments;
  window.__late = [];
  for (let i = 0; i < count; i += 1) {
    window.__late.push(window.__KELVRA__.invoke('download_update',
      { url: base + '/late-' + i + '.bin', filename: 'late-' + i + '.bin', sha256: '0'.repeat(64) })
      .then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e })));
  }
  done();`;

// Thousands of calls at once (async ones answered from the workers, sync ones
// on the main thread), and calls the shell drops: a wrong key, no command.
const FLOOD = `
  const [count, dropped] = arguments;
  const k = window.__KELVRA__;
  const calls = [];
  for (let i = 0; i < count; i += 1) {
    if (i % 3 === 0) calls.push(k.invoke('get_file_stats', { path: '/' }));
    else if (i % 3 === 1) calls.push(k.invoke('get_app_version'));
    else calls.push(k.invoke('no_such_command').catch((e) => e));
  }
  const ch = window.webkit.messageHandlers.kelvra;
  for (let i = 0; i < dropped; i += 1) {
    ch.postMessage(JSON.stringify({ key: 'not-the-key', cmd: 'get_app_version', args: {} })).catch(() => {});
    ch.postMessage(i).catch(() => {});
  }
  window.__flood = Promise.all(calls);
  done();`;

// Notes when the page last posted to the bridge (every call goes through the
// handler's postMessage).
const WATCH_POSTS = `
  const proto = Object.getPrototypeOf(window.webkit.messageHandlers.kelvra);
  if (!proto.__kelvraWatched) {
    const post = proto.postMessage;
    proto.postMessage = function (m) { window.__lastPost = performance.now(); return post.call(this, m); };
    proto.__kelvraWatched = true;
  }
  done();`;

describe('replies across reloads and quiet spells', () => {
  let app;
  let svc;

  before(async () => {
    svc = await startHoldingService();
    app = await startRecorded();
    await app.driver.manage().setTimeouts({ script: 120000 });
  });
  after(async () => {
    if (app) await app.stop();
    if (svc) await svc.stop();
  });

  const alive = () => !fs.existsSync(app.statusFile);

  test('late, dropped and flooded replies leave the window working', async () => {
    for (let round = 1; round <= 2; round += 1) {
      // Late replies for a page that goes away, thousands in flight as it goes.
      await app.run(START_LATE, LATE, svc.base);
      await until('the held downloads', () => svc.held() >= LATE, 60000);
      await app.run(FLOOD, IN_FLIGHT, DROPPED);
      await app.driver.navigate().refresh();
      await app.ready(60000);

      // Late replies for the page that stays, then a quiet bridge.
      await app.run(WATCH_POSTS);
      await app.run(START_LATE, LATE, svc.base);
      await until('the held downloads', () => svc.held() >= 2 * LATE, 60000);
      // The reloaded page may still post its own start-up calls for a while on
      // a busy machine: wait until the bridge has been quiet long enough.
      await until('a quiet bridge', async () => {
        const quiet = await app.run('done(performance.now() - window.__lastPost);');
        if (quiet >= QUIET_MS) return true;
        await new Promise((r) => setTimeout(r, QUIET_MS - quiet));
        return false;
      }, 300000, 0);
      svc.answerAll();
      const late = await app.run('Promise.all(window.__late).then(done);');
      assert.equal(late.length, LATE);
      for (const r of late) {
        assert.equal(r.ok, false, JSON.stringify(r));
        assert.equal(typeof r.error, 'string', JSON.stringify(r));
        assert.match(r.error, /404/, JSON.stringify(r));
      }

      // Another flood right after the late replies, answered in full.
      await app.run(FLOOD, IN_FLIGHT, DROPPED);
      const flood = await app.run(`
        window.__flood.then((all) => done({ n: all.length, version: all[1], refused: all[2],
          stats: typeof all[0].modified }), (e) => done({ error: String(e) }));`);
      assert.deepEqual(flood, { n: IN_FLIGHT, version: '0.1.0', refused: 'Command no_such_command not found',
        stats: 'string' }, `round ${round}`);
      assert.ok(alive(), `the app ended in round ${round}: ${app.output().slice(-2000)}`);
    }
    assert.equal(await app.invoke('get_app_version'), '0.1.0');
    assert.ok(alive());
    assert.doesNotMatch(app.output(), /AddressSanitizer|pas panic/);
  });
});
