// The real window: page from the embedded scheme, the command bridge, events
// and the asset protocol.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { makeHome, startApp, pageUrl } from '../lib/app.js';
import { until } from '../lib/batch.js';
import { writePng } from '../lib/files.js';

describe('window and bridge', () => {
  let app;
  let manifest;

  before(async () => {
    const home = makeHome();
    manifest = path.join(home, 'batch', 'manifest with space.json');
    app = await startApp({ home, args: ['-m', manifest] });
    await app.ready();
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the page comes from the embedded scheme', async () => {
    const url = await app.driver.getCurrentUrl();
    assert.match(url, /^kelvra:\/\/localhost\//);
    assert.equal(await app.driver.getTitle(), 'Kelvra Helper');
    const type = await app.run(`fetch('/index.html').then((r) => done(r.headers.get('content-type')));`);
    assert.match(type, /^text\/html/);
    await app.screenshot('page-loaded');
  });

  test('commands answer and refusals are plain texts', async () => {
    assert.equal(await app.invoke('get_app_version'), '0.1.0');
    assert.equal(await app.invoke('plugin:app|version'), '0.1.0');
    const cases = [
      ['copy_file', undefined, 'Command copy_file not found'],
      ['plugin:window|set_fullscreen', { value: true }, 'Command plugin:window|set_fullscreen not allowed by ACL'],
      ['plugin:fs|read_file', { path: '/etc/passwd' }, 'Command plugin:fs|read_file not allowed by ACL'],
      ['plugin:menu|new', {}, 'Command plugin:menu|new not found'],
      ['debug_log', {}, 'invalid args `message` for command `debug_log`: command debug_log missing required key message'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ];
    for (const [cmd, args, text] of cases) {
      await assert.rejects(app.invoke(cmd, args), (e) => {
        assert.equal(e.rejected, text, cmd);
        assert.equal(e.isString, true, `${cmd} rejects with a string`);
        return true;
      });
    }
  });

  test('the log path is stable and the window answers', async () => {
    const a = await app.invoke('get_debug_log_path');
    const b = await app.invoke('get_debug_log_path');
    assert.equal(a, b);
    assert.ok(a.startsWith(path.join(app.home, 'Kelvra', 'Logs', 'kelvra-helper-')));
    // The page's build stamp puts the version into the title once it knows it.
    assert.match(await app.invoke('plugin:window|title'), /^Kelvra Lightroom Plugin( 0\.1\.0)?$/);
    await app.invoke('plugin:window|set_title', { value: 'Kelvra Lightroom Plugin' });
    assert.equal(await app.invoke('plugin:window|title'), 'Kelvra Lightroom Plugin');
    await app.invoke('plugin:window|set_title', { value: 'Kelvra Lightroom Plugin 0.1.0' });
    assert.equal(await app.invoke('plugin:window|title'), 'Kelvra Lightroom Plugin 0.1.0');
    assert.equal(await app.invoke('plugin:window|is_maximized'), true);
  });

  test('manifest-path was emitted once at start-up, before the page could listen', async () => {
    // The set-up step runs right after the window exists, before any page
    // is loaded; the shell keeps the event for the page's first listener
    // of that name (page-batch.test.js sees the page act on it).
    const lines = app.output().split('\n').filter((l) => l.startsWith('Emitting manifest-path event to frontend: '));
    assert.deepEqual(lines, [`Emitting manifest-path event to frontend: ${manifest}`]);
    assert.ok(app.output().includes(`Manifest path set: ${manifest}`));
  });

  test('events reach listeners in order, and unlisten stops them', async () => {
    const got = await app.run(`
      const seen = [];
      const k = window.__KELVRA__;
      k.listen('probe', (e) => seen.push(e)).then(async (unlisten) => {
        await k.emit('probe', { n: 1 });
        await k.emit('probe', 'two');
        await new Promise((r) => setTimeout(r, 50));
        unlisten();
        await new Promise((r) => setTimeout(r, 50));
        await k.emit('probe', 3);
        await new Promise((r) => setTimeout(r, 100));
        done(seen);
      }, (e) => done('listen failed: ' + e));
    `);
    assert.equal(got.length, 2, JSON.stringify(got));
    assert.deepEqual(got.map((e) => [e.event, e.payload]), [['probe', { n: 1 }], ['probe', 'two']]);
    assert.equal(typeof got[0].id, 'number');
    assert.equal(got[0].id, got[1].id);
  });

  test('an application event sent before anyone listened reaches the first listener of its name only', async () => {
    // A preview batch announces its photo while the page has never listened
    // to "preview-ready"; a listener registered afterwards still gets it.
    const session = 'kept-' + Date.now();
    const missing = path.join(app.home, 'no-such-photo.jpg');
    const reply = await app.invoke('generate_previews', { paths: [missing], targetPx: 64, session });
    assert.deepEqual(reply, {});
    const got = await app.run(`
      const k = window.__KELVRA__;
      const first = [], second = [];
      k.listen('preview-ready', (e) => first.push(e.payload)).then(async () => {
        await new Promise((r) => setTimeout(r, 100));
        await k.listen('preview-ready', (e) => second.push(e.payload));
        await new Promise((r) => setTimeout(r, 100));
        done({ first, second });
      }, (e) => done('listen failed: ' + e));
    `);
    assert.equal(got.first.length, 1, JSON.stringify(got));
    assert.equal(got.first[0].session, session);
    assert.equal(got.first[0].error, `File does not exist: ${missing}`);
    assert.deepEqual(got.second, []);
  });

  test('an event emitted before a reply arrives before it', async () => {
    const order = await app.run(`
      const order = [];
      const k = window.__KELVRA__;
      k.listen('ordered', () => order.push('event')).then(async () => {
        await k.emit('ordered', null).then(() => order.push('reply'));
        await new Promise((r) => setTimeout(r, 50));
        done(order);
      });
    `);
    assert.deepEqual(order, ['event', 'reply']);
  });

  // A roll's worth of log lines, sent between frames, goes as a few messages
  // and comes back as a few tasks.
  test('calls made together go as one message and are answered in a few tasks, none waiting for a slower one, events first', async () => {
    // A download the test holds stands for a slow call made beside fast ones.
    const held = [];
    const server = http.createServer((req, res) => {
      req.resume();
      held.push(res);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/held.bin`;
    try {
      const got = await app.run(`
        const [url, count] = arguments;
        const k = window.__KELVRA__;
        const order = [];
        let tasks = 0;
        let inTask = false;
        const noteTask = () => {
          if (inTask) return;
          inTask = true;
          tasks += 1;
          queueMicrotask(() => { inTask = false; });
        };
        // The messages the page posts to the shell, counted while the calls go.
        const proto = Object.getPrototypeOf(window.webkit.messageHandlers.kelvra);
        const post = proto.postMessage;
        let posts = 0;
        k.listen('together', () => order.push('event')).then(() => {
          proto.postMessage = function (m) { posts += 1; return post.call(this, m); };
          // All in one task.
          const slow = k.invoke('download_update', { url, filename: 'held.bin', sha256: '0'.repeat(64) })
            .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
          const emitted = k.emit('together', null).then(() => order.push('reply'));
          const fast = [];
          for (let i = 0; i < count; i += 1) fast.push(k.invoke('get_app_version').then((v) => { noteTask(); return v; }));
          const refused = k.invoke('no_such_command').then(() => 'answered', (e) => e);
          window.__slow = slow;
          Promise.all([Promise.all(fast), refused, emitted]).then(([versions, refusal]) => {
            proto.postMessage = post;
            done({ versions: versions.length, allSame: versions.every((v) => v === '0.1.0'), refusal, tasks, order, posts });
          });
        }, (e) => done({ error: String(e) }));
      `, url, 2000);
      assert.equal(got.error, undefined, got.error);
      assert.equal(got.versions, 2000);
      assert.equal(got.allSame, true);
      assert.equal(got.refusal, 'Command no_such_command not found');
      assert.deepEqual(got.order, ['event', 'reply']);
      assert.ok(got.posts <= 6, `2000 calls went in ${got.posts} messages`);
      assert.ok(got.tasks <= 50, `2000 replies came in ${got.tasks} tasks`);
      // The slow call is still out; answered, it reaches its own promise.
      await until('the held download', () => held.length === 1, 60000);
      for (const res of held.splice(0)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('held');
      }
      const slow = await app.run('window.__slow.then(done);');
      assert.equal(slow.ok, false, JSON.stringify(slow));
      assert.equal(typeof slow.e, 'string');
      assert.match(slow.e, /404/);
    } finally {
      for (const res of held) res.destroy();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    }
  });

  test('a call with a wrong invoke key is dropped with one line that keeps the key secret', async () => {
    const outcome = await app.run(`
      const forged = window.webkit.messageHandlers.kelvra.postMessage(
        JSON.stringify({ key: 'not-the-key', cmd: 'get_app_version', args: {} }));
      Promise.race([forged.then((v) => 'answered: ' + v, () => 'rejected'),
                    new Promise((r) => setTimeout(() => r('no answer'), 500))]).then(done);
    `);
    assert.notEqual(outcome.slice(0, 9), 'answered:', outcome);
    const lines = app.output().split('\n').filter((l) => l.includes('invoke key'));
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /get_app_version/);
    assert.doesNotMatch(lines[0], /[0-9a-f]{32}/);
    // The page's own calls still work.
    assert.equal(await app.invoke('get_app_version'), '0.1.0');
  });

  test('navigation away from the page is refused', async () => {
    await app.driver.executeScript(`window.location.href = 'http://127.0.0.1:9/elsewhere';`);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await app.driver.getCurrentUrl(), /^kelvra:\/\/localhost\//);
    assert.equal(await app.invoke('get_app_version'), '0.1.0');
  });

  test('local images load through the asset protocol; hidden and odd paths are refused', async () => {
    const shown = writePng(path.join(app.home, 'Photos', 'roll 1', 'scan #1 ü.png'));
    const hidden = writePng(path.join(app.home, 'Photos', '.hidden', 'scan.png'));
    const dotted = writePng(path.join(app.home, 'Photos', '.scan.png'));
    fs.symlinkSync(hidden, path.join(app.home, 'Photos', 'link-to-hidden.png'));
    const cacheFile = writePng(path.join(app.home, '.cache', 'com.kelvra.helper', 'previews', 'p.png'));
    // The protocol serves the batch's photos (and the previews): every path
    // below is one of the batch's, so each refusal is for its own reason.
    const data = path.join(app.home, 'Library', 'Application Support', 'Kelvra');
    const dataImage = path.join(data, 'inside.png');
    const photo = (...p) => path.join(app.home, 'Photos', ...p);
    const listed = [shown, hidden, dotted, photo('link-to-hidden.png'), photo('roll 1', '..', '.hidden', 'scan.png'),
      photo('missing.png'), photo(), '/proc/self/environ', '/dev/zero', path.join(data, 'account.json'), dataImage,
      photo('data-link.png'), photo('environ.png'), photo('notes.txt'), photo('x.jpg'), photo('data-hard-link.png'),
      photo('second-name.png')];
    const batch = path.join(app.home, 'Photos', 'batch.json');
    fs.writeFileSync(batch, JSON.stringify({ timestamp: '2026-12-16T10:00:00Z', photos: listed.map((p) => ({ path: p })) }));
    await app.invoke('load_manifest', { manifestPath: batch });
    const probe = `
      const [paths] = arguments;
      const k = window.__KELVRA__;
      Promise.all(paths.map((p) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(0);
        img.src = k.convertFileSrc(p);
      }))).then(done);
    `;
    const widths = await app.run(probe, [shown, hidden, dotted, path.join(app.home, 'Photos', 'link-to-hidden.png'),
      path.join(app.home, 'Photos', 'roll 1', '..', '.hidden', 'scan.png'), cacheFile,
      path.join(app.home, 'Photos', 'missing.png')]);
    assert.deepEqual(widths, [1, 0, 0, 0, 0, 1, 0]);

    const statuses = await app.run(`
      const [paths] = arguments;
      Promise.all(paths.map((p) => fetch(window.__KELVRA__.convertFileSrc(p))
        .then((r) => r.status + ' ' + (r.headers.get('content-type') || ''), (e) => 'error'))).then(done);
    `, [shown, hidden, path.join(app.home, 'Photos'), path.join(app.home, 'Photos', 'missing.png')]);
    assert.deepEqual(statuses.map((s) => s.split(';')[0]), ['200 image/png', '403 text/plain', '403 text/plain',
      '404 text/plain']);

    // Only images and previews: never the environment, a device, the data
    // folder (not even an image there, nor through a link), nor other files.
    fs.writeFileSync(path.join(data, 'account.json'), '{"token":"secret"}');
    writePng(dataImage);
    fs.symlinkSync(dataImage, path.join(app.home, 'Photos', 'data-link.png'));
    fs.symlinkSync('/proc/self/environ', path.join(app.home, 'Photos', 'environ.png'));
    fs.writeFileSync(path.join(app.home, 'Photos', 'notes.txt'), 'x');
    // Hard links are the same files under names of their own: the account
    // file as "x.jpg", the data folder's image, are still refused by device
    // and inode; a photo with a second name elsewhere is still served.
    fs.linkSync(path.join(data, 'account.json'), path.join(app.home, 'Photos', 'x.jpg'));
    fs.linkSync(dataImage, path.join(app.home, 'Photos', 'data-hard-link.png'));
    fs.linkSync(shown, path.join(app.home, 'Photos', 'second-name.png'));
    const refused = await app.run(`
      const [paths] = arguments;
      Promise.all(paths.map((p) => fetch(window.__KELVRA__.convertFileSrc(p))
        .then((r) => r.status, (e) => 'error'))).then(done);
    `, ['/proc/self/environ', '/dev/zero', path.join(data, 'account.json'), dataImage,
      path.join(app.home, 'Photos', 'data-link.png'), path.join(app.home, 'Photos', 'environ.png'),
      path.join(app.home, 'Photos', 'notes.txt'), path.join(app.home, 'Photos', 'x.jpg'),
      path.join(app.home, 'Photos', 'data-hard-link.png'), path.join(app.home, 'Photos', 'second-name.png')]);
    assert.deepEqual(refused, [403, 403, 403, 403, 403, 403, 403, 403, 403, 200]);
    await app.screenshot('asset-protocol');
  });

  test('the asset protocol serves only the batch\'s photos and the previews, nothing of ~/.kelvra or the logs', async () => {
    const home = app.home;
    const roll = path.join(home, 'Roll 7');
    const scan = writePng(path.join(roll, 'scan.png'));
    const preview = writePng(path.join(home, '.cache', 'com.kelvra.helper', 'previews', 'roll7.png'));
    // Named like photos beside the batch's, listed in its manifest even: the
    // device identifier and the debug log this run writes, by hard links.
    const deviceId = path.join(home, '.kelvra', 'device_id');
    fs.mkdirSync(path.dirname(deviceId), { recursive: true });
    fs.writeFileSync(deviceId, 'device-1234');
    const log = await app.invoke('get_debug_log_path');
    const deviceLink = path.join(roll, 'device.jpg');
    const logLink = path.join(roll, 'log.jpg');
    fs.linkSync(deviceId, deviceLink);
    fs.linkSync(log, logLink);
    // Not the batch's: an image elsewhere, one beside the batch's photos, one
    // through a folder link leading out of the batch's folder, and the same
    // reached by an encoded "..".
    const outside = writePng(path.join(home, 'Elsewhere', 'secret.jpg'));
    const beside = writePng(path.join(roll, 'not-listed.png'));
    fs.symlinkSync(path.join(home, 'Elsewhere'), path.join(roll, 'out'));
    const manifest = path.join(roll, 'manifest.json');
    fs.writeFileSync(manifest, JSON.stringify({
      timestamp: '2026-12-16T10:00:00Z', photos: [scan, deviceLink, logLink].map((p) => ({ path: p })),
    }));
    await app.invoke('load_manifest', { manifestPath: manifest });
    const statuses = await app.run(`
      const [paths, raw] = arguments;
      const k = window.__KELVRA__;
      const urls = [...paths.map((p) => k.convertFileSrc(p)), ...raw];
      Promise.all(urls.map((u) => fetch(u).then((r) => r.status, () => 'error'))).then(done);
    `, [scan, preview, deviceLink, logLink, outside, beside, path.join(roll, 'out', 'secret.jpg')],
    [`asset://localhost/${encodeURIComponent(roll)}%2Fp%2F..%2F..%2FElsewhere%2Fsecret.jpg`,
      `asset://localhost/${encodeURIComponent(roll)}/p/%2E%2E/%2E%2E/Elsewhere/secret.jpg`]);
    assert.deepEqual(statuses, [200, 200, 403, 403, 403, 403, 403, 403, 403]);
    assert.equal(fs.readFileSync(deviceLink, 'utf8'), 'device-1234');
  });
});
