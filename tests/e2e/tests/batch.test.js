// A batch through the real window: the photo commands reached from the page,
// records arriving with their keys in the record's order.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, startApp } from '../lib/app.js';

function tag(file, name) {
  return execFileSync('exiftool', ['-s3', `-${name}`, file], { encoding: 'utf8' }).trim();
}

describe('photo batch in the window', () => {
  let app;
  let home;
  let batch;
  let manifest;
  let photo;
  let lock;

  before(async () => {
    home = makeHome();
    batch = path.join(home, 'batch');
    fs.mkdirSync(batch, { recursive: true });
    fs.mkdirSync(path.join(home, 'resources'));
    photo = path.join(batch, 'scan 1.jpg');
    execFileSync('vips', ['black', photo, '40', '30']);
    manifest = path.join(batch, 'batch.json');
    lock = path.join(batch, 'locks', 'batch.lock');
    // Keys in an order of the plug-in's own, one of them unknown.
    fs.writeFileSync(manifest, JSON.stringify({
      lockFile: lock,
      mode: 'helper',
      extra: true,
      photos: [{ filename: 'scan 1.jpg', path: photo }],
      timestamp: '2024-01-31T14:25:01Z',
    }));
    // No bundled copy: the ExifTool on PATH is the one found.
    app = await startApp({ home, args: ['-m', manifest], env: { KELVRA_RESOURCE_DIR: path.join(home, 'resources') } });
    await app.ready();
  });
  after(async () => {
    if (app) await app.stop();
  });

  test('the batch commands answer the page, records in table order', async () => {
    assert.equal(await app.invoke('check_exiftool'), '/usr/bin/exiftool');
    assert.equal(await app.invoke('ensure_exiftool'), '/usr/bin/exiftool');

    // Key order is looked at inside the page: the driver's own transport
    // does not keep it.
    const keys = (cmd, args) => app.run(`
      window.__KELVRA__.invoke(arguments[0], arguments[1]).then(
        (v) => done(JSON.stringify(v)), (e) => done('rejected: ' + e));
    `, cmd, args).then((text) => JSON.parse(text, (k, v) => (v && typeof v === 'object' && !Array.isArray(v)
      ? Object.keys(v).map((key) => [key, v[key]]) : v)));
    const order = (entries) => entries.map(([k]) => k);
    const seen = await keys('load_manifest', {});
    assert.deepEqual(order(seen), ['timestamp', 'photos', 'session_id', 'output_dir', 'mode', 'lockFile']);
    assert.deepEqual(order(seen[1][1][0]), ['path', 'catalog_id', 'capture_time', 'filename']);
    const m = await app.invoke('load_manifest', {});
    assert.equal(m.lockFile, lock);
    assert.equal(m.session_id, null);

    assert.equal(await app.invoke('update_lock_file', { path: m.lockFile }), null);
    assert.match(fs.readFileSync(lock, 'utf8'), /^[0-9]+$/);

    assert.deepEqual(order(await keys('get_file_stats', { path: photo })), ['created', 'modified']);
    const stats = await app.invoke('get_file_stats', { path: photo });
    assert.match(stats.modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
    assert.equal(await app.invoke('load_image_path', { path: photo }), photo);

    const record = { camera_make: 'Nikon', camera_model: 'F3', film_iso: '400', film_stock_type: 'bw' };
    assert.equal(await app.invoke('write_metadata', { photoPaths: [photo], metadata: record }), 1);
    assert.equal(tag(photo, 'Model'), 'Nikon F3');
    assert.equal(tag(photo, 'ISO'), '400');
    assert.equal(await app.invoke('clear_kelvra_metadata', { photoPaths: [photo], includeIso: true }), 1);
    assert.equal(tag(photo, 'ISO'), '');
    await assert.rejects(app.invoke('write_metadata', { photoPaths: [photo], metadata: { film_iso: 400 } }), (e) => {
      assert.equal(e.rejected,
        'invalid args `metadata` for command `write_metadata`: invalid type: integer `400`, expected a string');
      return true;
    });

    // No output path: the results go beside the manifest the app was started with.
    const results = {
      status: 'success',
      timestamp: '2024-01-31T14:30:00.000Z',
      processed_photos: [{ original_path: photo, status: 'success', metadata: { film: 'HP5', camera: 'F3' } }],
    };
    assert.equal(await app.invoke('write_results', { results }), null);
    const written = fs.readFileSync(path.join(batch, 'batch-results.json'), 'utf8');
    assert.ok(written.startsWith('{\n  "status": "success",\n  "timestamp": "2024-01-31T14:30:00.000Z",\n'), written);
    assert.ok(written.includes('"metadata": {\n        "camera": "F3",\n        "film": "HP5"\n      }'), written);

    assert.equal(await app.invoke('remove_lock_file', { path: lock }), null);
    assert.equal(fs.existsSync(lock), false);
    assert.equal(await app.invoke('cleanup_manifest_artifacts', { manifestPath: manifest }), null);
    assert.equal(fs.existsSync(manifest), false);
    assert.equal(fs.existsSync(path.join(batch, 'batch-results.json')), false);
    assert.equal(fs.existsSync(photo), true);
  });
});
