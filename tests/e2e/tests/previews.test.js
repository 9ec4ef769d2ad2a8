// Previews in the real window: "preview-ready" events reach a page listener
// one per photo, in order, with the record's keys in its field order, before
// the reply; the preview files load through the asset protocol.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from '../lib/app.js';
import { writePng } from '../lib/files.js';

describe('previews in the window', () => {
  let app;

  before(async () => {
    app = await startApp();
    await app.ready();
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('a batch is announced photo by photo before the reply', async () => {
    const photos = path.join(app.home, 'Photos');
    const paths = [writePng(path.join(photos, 'a.png')), path.join(photos, 'missing.png'),
      writePng(path.join(photos, 'b.png'))];
    const got = await app.run(`
      const [paths] = arguments;
      const k = window.__KELVRA__;
      const seen = [];
      k.listen('preview-ready', (e) => seen.push({ keys: Object.keys(e.payload), payload: e.payload }))
        .then(async (unlisten) => {
          let reply;
          try {
            reply = await k.invoke('generate_previews', { paths, targetPx: 800, session: 'win-1' });
          } catch (e) {
            reply = { rejected: String(e) };
          }
          const atReply = seen.length;
          unlisten();
          const widths = await Promise.all(seen.map((s) => new Promise((resolve) => {
            if (!s.payload.preview_path) return resolve(null);
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve(0);
            img.src = k.convertFileSrc(s.payload.preview_path);
          })));
          const info = await k.invoke('get_preview_cache_info');
          done({ seen, atReply, reply, widths, infoKeys: Object.keys(info), info });
        }, (e) => done({ error: 'listen failed: ' + e }));
    `, paths);
    assert.equal(got.error, undefined, got.error);
    assert.equal(got.atReply, 3, 'every event arrives before the reply');
    for (const s of got.seen) assert.deepEqual(s.keys, ['session', 'path', 'preview_path', 'error', 'done', 'total']);
    assert.deepEqual(got.seen.map((s) => [s.payload.path, s.payload.done, s.payload.total, s.payload.session]),
      paths.map((p, i) => [p, i + 1, 3, 'win-1']));
    assert.equal(got.seen[1].payload.preview_path, null);
    assert.equal(got.seen[1].payload.error, `File does not exist: ${paths[1]}`);
    for (const i of [0, 2]) {
      assert.equal(got.seen[i].payload.error, null);
      assert.equal(got.reply[paths[i]], got.seen[i].payload.preview_path);
    }
    assert.deepEqual(Object.keys(got.reply).sort(), [paths[0], paths[2]].sort());
    // A 1 x 1 photo gives a 1 x 1 preview, shown from the cache folder.
    assert.deepEqual(got.widths, [1, null, 1]);
    assert.deepEqual(got.infoKeys, ['files', 'bytes', 'path']);
    assert.equal(got.info.path, path.join(app.home, '.cache', 'com.kelvra.helper', 'previews'));
    assert.equal(got.info.files, fs.readdirSync(got.info.path).length);
  });
});
