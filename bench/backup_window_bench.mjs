// Backups of a full catalogue (5,000 presets of each kind, 15,000 preset
// files) timed in the page of the real window, from the call to the reply
// the page has parsed:
//   - preview_backup + import_backup_with_decisions of the catalogue's own
//     export onto it (every preset conflicts and is skipped); target <= 2 s;
//     peer in the same run: the same two calls through kelvra-bridge;
//   - import_backup_with_decisions into an empty catalogue (15,000 files
//     written); target <= 1.5 x the peer, unzip of an archive of the same
//     15,000 preset files into an empty folder;
//   - while the backup runs, the page calls get_app_version every 50 ms:
//     the longest of those round trips is how long the window did not answer.
// Run through bench/backup_window_bench.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { startBridge } from '../tests/e2e/lib/bridge.js';
import { startRecorded } from '../tests/e2e/lib/batch.js';

const ROUNDS = Number(process.env.KELVRA_BENCH_ROUNDS || 5);
const PER_KIND = 5000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const home = makeHome();
const base = path.join(home, 'Library', 'Application Support', 'Kelvra');
const presets = path.join(base, 'presets');
fs.mkdirSync(presets, { recursive: true });
const stamp = 'Created: 2024-01-01 10:00:00\nModified: 2024-02-01 10:00:00\n';
for (let i = 0; i < PER_KIND; i += 1) {
  fs.writeFileSync(path.join(presets, `film_Kodak_Portra_${i}.txt`),
    `Preset Name: Kodak Portra ${i}\nManufacturer: Kodak\nFilm Name: Portra ${i}\n`
    + `Film Stock Type: Colour Negative (C-41)\nFormat: 35mm\nISO: 400\nIcon: films/35mm.svg\n${stamp}`);
  fs.writeFileSync(path.join(presets, `lens_Nikkor_${i}.txt`),
    `Preset Name: Nikkor ${i}\nLens Name: Nikkor ${i}\nManufacturer: Nikon\nModel: AI-S ${i}\n`
    + `Focal Length Min: 50\nAperture Max: 1.4\nIcon: lenses/lens-prime.svg\n${stamp}`);
  fs.writeFileSync(path.join(presets, `camera_Nikon_F${i}.txt`),
    `Preset Name: Nikon F${i}\nCamera Manufacturer: Nikon\nCamera Model: F${i}\n`
    + `Format: 35mm\nSupported Frame Sizes: 24x36, 24x24\n${stamp}`);
}
fs.writeFileSync(path.join(base, 'custom_config.json'), '{"filmTypes":["Cine"],"formats":[],"frameSizes":[]}');
const full = path.join(home, 'full.zip');
// The peer's archive: the 15,000 preset files themselves.
const filesZip = path.join(home, 'files.zip');
execFileSync('zip', ['-q', '-r', filesZip, '.'], { cwd: presets });


// Runs the calls in the page and, alongside, get_app_version every 50 ms
// until they are done; resolves to the time of the calls and the longest
// round trip of get_app_version meanwhile.
const TIMED = `
  const done = arguments[arguments.length - 1];
  const [calls] = arguments;
  const k = window.__KELVRA__;
  let running = true;
  let longest = 0;
  let probes = 0;
  const probe = async () => {
    while (running) {
      const t = performance.now();
      await k.invoke('get_app_version');
      longest = Math.max(longest, performance.now() - t);
      probes += 1;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const t0 = performance.now();
  const probing = probe();
  (async () => {
    const out = [];
    for (const [cmd, args] of calls) out.push(await k.invoke(cmd, args));
    const ms = performance.now() - t0;
    running = false;
    await probing;
    done({ ms, longest, probes, conflicts: out[0].conflicts ? out[0].conflicts.length : null,
      added: out.at(-1).films_added, skipped: out.at(-1).films_skipped });
  })().catch((e) => { running = false; done({ error: String(e) }); });`;

const app = await startRecorded({ home });
const bridge = startBridge(home);
const rows = { full: [], fullBridge: [], empty: [], unzip: [], stallFull: [], stallEmpty: [], exp: [] };
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  for (let round = 0; round < ROUNDS; round += 1) {
    const ex = await app.driver.executeAsyncScript(TIMED,
      [['export_backup', { path: full, options: { kind: 'all', include_cameras: true, include_films: true, include_lenses: true, include_config: true } }]]);
    if (ex.error) throw new Error(ex.error);
    rows.exp.push(ex.ms);

    const onto = await app.driver.executeAsyncScript(TIMED,
      [['preview_backup', { path: full }], ['import_backup_with_decisions', { path: full, decisions: [] }]]);
    if (onto.error) throw new Error(onto.error);
    if (onto.conflicts !== 3 * PER_KIND || onto.skipped !== PER_KIND) throw new Error(JSON.stringify(onto));
    rows.full.push(onto.ms);
    rows.stallFull.push(onto.longest);

    let t = performance.now();
    const pv = await bridge.call('preview_backup', { path: full });
    await bridge.call('import_backup_with_decisions', { path: full, decisions: [] });
    rows.fullBridge.push(performance.now() - t);
    if (pv.conflicts.length !== 3 * PER_KIND) throw new Error('bridge preview');

    // Into an empty catalogue: the stored files are moved aside meanwhile.
    const aside = `${presets}-full`;
    fs.renameSync(presets, aside);
    fs.mkdirSync(presets);
    const into = await app.driver.executeAsyncScript(TIMED, [['import_backup_with_decisions', { path: full, decisions: [] }]]);
    if (into.error) throw new Error(into.error);
    if (into.added !== PER_KIND) throw new Error(JSON.stringify(into));
    rows.empty.push(into.ms);
    rows.stallEmpty.push(into.longest);
    fs.rmSync(presets, { recursive: true });
    fs.renameSync(aside, presets);

    const out = path.join(home, 'unzipped');
    fs.rmSync(out, { recursive: true, force: true });
    fs.mkdirSync(out);
    t = performance.now();
    execFileSync('unzip', ['-q', filesZip, '-d', out]);
    rows.unzip.push(performance.now() - t);
    fs.rmSync(out, { recursive: true });
    console.log(`round ${round + 1}: export ${ex.ms.toFixed(0)} ms; preview + import onto the full catalogue `
      + `${onto.ms.toFixed(0)} ms (kelvra-bridge ${rows.fullBridge.at(-1).toFixed(0)} ms), longest answer meanwhile `
      + `${onto.longest.toFixed(0)} ms over ${onto.probes} calls; import into an empty catalogue ${into.ms.toFixed(0)} ms `
      + `(unzip ${rows.unzip.at(-1).toFixed(0)} ms), longest answer meanwhile ${into.longest.toFixed(0)} ms`);
  }
} finally {
  bridge.stop();
  await app.stop();
}
const m = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, median(v)]));
console.log(`medians of ${ROUNDS} rounds, 15,000 presets, in the window (call to parsed reply):`);
console.log(`  export of all four sections: ${m.exp.toFixed(0)} ms`);
console.log(`  preview + import onto the full catalogue: ${m.full.toFixed(0)} ms (target <= 2000 ms: `
  + `${m.full <= 2000 ? 'met' : 'NOT met'}); the same calls through kelvra-bridge ${m.fullBridge.toFixed(0)} ms, `
  + `ratio ${(m.full / m.fullBridge).toFixed(2)}`);
console.log(`  import into an empty catalogue: ${m.empty.toFixed(0)} ms; unzip of the 15,000 preset files `
  + `${m.unzip.toFixed(0)} ms; ratio ${(m.empty / m.unzip).toFixed(2)} (target <= 1.5: ${m.empty / m.unzip <= 1.5 ? 'met' : 'NOT met'})`);
console.log(`  longest get_app_version round trip during them: ${m.stallFull.toFixed(0)} ms and ${m.stallEmpty.toFixed(0)} ms`);
fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
