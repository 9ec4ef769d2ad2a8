// Backups run off the window's main thread: while a preview and an import of
// a few thousand presets run, the window still answers other calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { presetsDir } from '../lib/bridge.js';
import { startRecorded } from '../lib/batch.js';

test('the window answers while a backup runs', async () => {
  const home = makeHome();
  const presets = presetsDir(home);
  fs.mkdirSync(presets, { recursive: true });
  for (let i = 0; i < 3000; i += 1) {
    fs.writeFileSync(path.join(presets, `film_Kodak_Portra_${i}.txt`),
      `Preset Name: Kodak Portra ${i}\nManufacturer: Kodak\nFilm Name: Portra ${i}\nFormat: 35mm\nISO: 400\n`
      + 'Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n');
  }
  const archive = path.join(home, 'films.kvfilms');
  const app = await startRecorded({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    const summary = await app.invoke('export_backup', { path: archive,
      options: { kind: 'films', include_cameras: false, include_films: true, include_lenses: false, include_config: false } });
    assert.equal(summary.films, 3000);
    // Each backup call is followed at once by a call the main thread answers:
    // its reply comes first, while the backup still runs.
    const order = await app.run(`
      const [archive] = arguments;
      const k = window.__KELVRA__;
      const order = [];
      const backup = (cmd, args) => {
        const call = k.invoke(cmd, args).then((r) => { order.push(cmd); return r; });
        const version = k.invoke('get_app_version').then(() => order.push('get_app_version'));
        return Promise.all([call, version]).then(([r]) => r);
      };
      (async () => {
        const preview = await backup('preview_backup', { path: archive });
        const imported = await backup('import_backup_with_decisions', { path: archive, decisions: [] });
        done({ order, conflicts: preview.conflicts.length, skipped: imported.films_skipped });
      })().catch((e) => done({ error: String(e) }));
    `, archive);
    assert.deepEqual(order, { order: ['get_app_version', 'preview_backup', 'get_app_version', 'import_backup_with_decisions'],
      conflicts: 3000, skipped: 3000 });
  } finally {
    await app.stop();
  }
});
