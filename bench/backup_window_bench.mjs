// Backups of a full catalogue (5,000 presets of each kind, 15,000 preset
// files) timed in the page of the real window, each round against the
// export of the same catalogue in the same run:
//   - export_backup of all four sections (the yardstick);
//   - preview_backup + import_backup_with_decisions of that export onto the
//     catalogue (15,000 conflicts, every one skipped), from the page's call
//     to the reply it has parsed; target: <= 2 x the export. The same two
//     calls through kelvra-bridge are shown beside it;
//   - the same through the film manager, as a person does it: a click on
//     "Import films" (the file dialog answers with the export) until the
//     conflict dialog is drawn, then a click on "Apply Import" until the
//     report is drawn; target: <= 2 x the export;
//   - import_backup_with_decisions into an empty catalogue (15,000 files
//     written) against unzip of an archive of the same 15,000 files.
// Throughout each of them the page notes the longest gap between two
// animation frames (what a person sees as the window not answering; target
// <= 200 ms) and calls get_app_version every 50 ms, keeping the longest
// round trip. The bridge's JSON.parse of the preview's reply is timed too:
// the bridge parses every reply on the page's main thread, in one piece, so
// no frame can come sooner than that once the preview's reply arrives.
// The targets are said through bench/targets.mjs, each beside its peer.
//
// KELVRA_BENCH_ROUNDS: rounds (default 5). KELVRA_BENCH_MANAGER=0 leaves out
// the film manager's rounds. KELVRA_BENCH_STRESS=N runs `stress-ng --cpu N`
// beside the whole bench (bench/load.sh; the loaded figures); without it
// the machine is as it is (other work may run: the load average is printed).
// Run through bench/backup_window_bench.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeHome } from '../tests/e2e/lib/app.js';
import { startBridge } from '../tests/e2e/lib/bridge.js';
import { makeJpegs, startRecorded, textOf, until, waitForText, writeManifest } from '../tests/e2e/lib/batch.js';
import { scriptedDialogs } from '../tests/e2e/lib/dialogs.js';
import { click, clickText } from '../tests/e2e/lib/pointer.js';
import { targets } from './targets.mjs';

const ROUNDS = Number(process.env.KELVRA_BENCH_ROUNDS || 5);
const STRESS = Number(process.env.KELVRA_BENCH_STRESS || 0);
const PER_KIND = 5000;
const GAP_TARGET = 200;
const RATIO_TARGET = 2;
const MANAGER = process.env.KELVRA_BENCH_MANAGER !== '0';
const verdicts = targets();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const range = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;
const loads = [];
const noteLoad = () => loads.push(os.loadavg()[0]);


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

// Page script, run once: window.__probeStart() starts noting the longest gap
// between animation frames and the longest get_app_version round trip (one
// call every 50 ms); `mark(selector)` notes the time of the first frame that
// draws an element matching the selector. window.__probeStop() ends it after
// one more frame (the gap up to it counts) and resolves to what it noted.
const INSTALL_PROBE = `
  window.__probeStart = (...selectors) => {
    const k = window.__KELVRA__;
    const p = { running: true, gap: 0, frames: 0, last: performance.now(), rt: 0, calls: 0, marks: {}, t0: performance.now() };
    for (const sel of selectors) p.marks[sel] = null;
    // The bridge parses each reply's text with JSON.parse on this thread:
    // the time it spends on the large ones is noted.
    const parse = JSON.parse;
    p.parseMs = 0;
    // Around the largest parse: how long since the frame before it had the
    // page been busy when the parse began (the reply's arrival), and how
    // long after the parse until the next frame.
    p.big = null;
    p.around = null;
    p.restore = () => { JSON.parse = parse; };
    JSON.parse = function (text, reviver) {
      if (typeof text !== 'string' || text.length < 1e6) return parse.call(JSON, text, reviver);
      const t = performance.now();
      try {
        return parse.call(JSON, text, reviver);
      } finally {
        const end = performance.now();
        p.parseMs += end - t;
        if (!p.big || end - t > p.big.end - p.big.start) {
          p.big = { start: t, end, frameBefore: p.last };
          p.around = null;
        }
      }
    };
    // Gaps count from the first frame on: the first one after an idle spell
    // comes late whatever the page does.
    let warmed;
    p.warm = new Promise((r) => { warmed = r; });
    p.ended = new Promise((resolve) => {
      const frame = () => {
        const now = performance.now();
        if (p.frames > 0) p.gap = Math.max(p.gap, now - p.last);
        if (p.big && !p.around && now > p.big.end) {
          p.around = { before: p.big.start - p.big.frameBefore, after: now - p.big.end };
        }
        p.last = now;
        p.frames += 1;
        if (p.frames === 2) warmed();
        for (const sel of Object.keys(p.marks)) {
          if (p.marks[sel] === null && document.querySelector(sel)) p.marks[sel] = now - p.t0;
        }
        if (p.running) requestAnimationFrame(frame);
        else resolve();
      };
      requestAnimationFrame(frame);
    });
    p.probing = (async () => {
      while (p.running) {
        const t = performance.now();
        await k.invoke('get_app_version');
        p.rt = Math.max(p.rt, performance.now() - t);
        p.calls += 1;
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    window.__probe = p;
    return p.warm;
  };
  window.__probeStop = async () => {
    const p = window.__probe;
    p.running = false;
    await Promise.all([p.ended, p.probing]);
    p.restore();
    return { gap: p.gap, frames: p.frames, rt: p.rt, calls: p.calls, marks: p.marks, parseMs: p.parseMs, around: p.around };
  };`;

const STOP_PROBE = `
  const done = arguments[arguments.length - 1];
  window.__probeStop().then(done);`;

// Page script: runs the calls one after the other under the probe; resolves
// to each call's time (call to parsed reply), the probe's figures and, for a
// preview, the size of its reply text (taken after the probe).
const TIMED = `
  const done = arguments[arguments.length - 1];
  const [calls] = arguments;
  const k = window.__KELVRA__;
  (async () => {
    await window.__probeStart();
    const times = [];
    let last = null;
    let preview = null;
    for (const [cmd, args] of calls) {
      const t = performance.now();
      last = await k.invoke(cmd, args);
      times.push(performance.now() - t);
      if (cmd === 'preview_backup') preview = last;
    }
    const probe = await window.__probeStop();
    // The reply's size, as the bridge got it.
    const bytes = preview ? JSON.stringify({ ok: true, value: preview }).length : 0;
    const conflicts = preview ? preview.conflicts.length : null;
    preview = null;
    const parse = { bytes, conflicts, ms: probe.parseMs, around: probe.around };
    done({ times, probe, parse, added: last.films_added, skipped: last.films_skipped });
  })().catch((e) => done({ error: String(e) }));`;

const timed = async (app, calls) => {
  const r = await app.driver.executeAsyncScript(TIMED, calls);
  if (r.error) throw new Error(r.error);
  return r;
};

const dialogs = scriptedDialogs(home);
const batchDir = path.join(home, 'Batch');
const manifest = writeManifest(path.join(batchDir, 'manifest.json'),
  { photos: makeJpegs(batchDir, 1), mode: 'film', lockFile: path.join(batchDir, 'helper.lock') });
noteLoad();
const app = await startRecorded({ home, args: ['-m', manifest], env: dialogs.env });
const bridge = startBridge(home);
const rows = { exp: [], onto: [], preview: [], import: [], bridge: [], gapExp: [], gapOnto: [], rtOnto: [], parse: [],
  parseBefore: [], parseAfter: [],
  flowDialog: [], flowApply: [], gapDialog: [], gapApply: [], rtFlow: [], flowParse: [], empty: [], unzip: [], gapEmpty: [], rtEmpty: [] };
let replyBytes = 0;

// The film manager's import, as a person does it, under the probe.
async function throughManager() {
  dialogs.answer(full);
  await app.driver.executeAsyncScript("window.__probeStart('.import-conflict-card').then(arguments[0]);");
  await click(app, 'button[aria-label="Import films"]');
  await waitForText(app, '.modal-title', 'Resolve Import Conflicts', 600000);
  await until('the first conflict card', () => app.driver.executeScript(
    "return window.__probe.marks['.import-conflict-card'] !== null || null;"), 600000);
  const opened = await app.driver.executeAsyncScript(STOP_PROBE);
  const summary = (await textOf(app, '.import-conflict-summary')).trim();
  if (summary !== `${PER_KIND} conflict(s) need a decision.`) throw new Error(summary);

  await app.driver.executeAsyncScript("window.__probeStart('.modal-alert .modal-message').then(arguments[0]);");
  await clickText(app, 'Apply Import', '.import-conflict-footer .modal-button');
  const report = await waitForText(app, '.modal-alert .modal-message', /^Film import complete\./, 600000);
  const applied = await app.driver.executeAsyncScript(STOP_PROBE);
  if (report !== `Film import complete. Added: 0 • Replaced: 0 • Skipped: ${PER_KIND}`) throw new Error(report);
  await clickText(app, 'OK', '.modal-alert .modal-button');
  await until('the report to close', async () => (await textOf(app, '.modal-alert .modal-message')) === null || null);
  return {
    dialog: opened.marks['.import-conflict-card'],
    apply: applied.marks['.modal-alert .modal-message'],
    gapDialog: opened.gap,
    parse: opened.parseMs,
    gapApply: applied.gap,
    rt: Math.max(opened.rt, applied.rt),
  };
}

try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await app.driver.executeScript(INSTALL_PROBE);
  await until('the film manager', () => app.driver.executeScript(
    'return document.querySelector(\'button[aria-label="Import films"]\') !== null || null;'), 120000);
  for (let round = 0; round < ROUNDS; round += 1) {
    noteLoad();
    const ex = await timed(app, [['export_backup', { path: full, options: { kind: 'all', include_cameras: true,
      include_films: true, include_lenses: true, include_config: true } }]]);
    rows.exp.push(ex.times[0]);
    rows.gapExp.push(ex.probe.gap);

    const onto = await timed(app, [['preview_backup', { path: full }], ['import_backup_with_decisions', { path: full, decisions: [] }]]);
    if (onto.parse.conflicts !== 3 * PER_KIND || onto.skipped !== PER_KIND) throw new Error(JSON.stringify(onto));
    rows.preview.push(onto.times[0]);
    rows.import.push(onto.times[1]);
    rows.onto.push(onto.times[0] + onto.times[1]);
    rows.gapOnto.push(onto.probe.gap);
    rows.rtOnto.push(onto.probe.rt);
    rows.parse.push(onto.parse.ms);
    rows.parseBefore.push(onto.parse.around ? onto.parse.around.before : NaN);
    rows.parseAfter.push(onto.parse.around ? onto.parse.around.after : NaN);
    replyBytes = onto.parse.bytes;

    let t = performance.now();
    const pv = await bridge.call('preview_backup', { path: full });
    await bridge.call('import_backup_with_decisions', { path: full, decisions: [] });
    rows.bridge.push(performance.now() - t);
    if (pv.conflicts.length !== 3 * PER_KIND) throw new Error('bridge preview');

    const flow = MANAGER ? await throughManager() : { dialog: NaN, apply: NaN, gapDialog: NaN, gapApply: NaN, rt: NaN, parse: NaN };
    rows.flowDialog.push(flow.dialog);
    rows.flowApply.push(flow.apply);
    rows.gapDialog.push(flow.gapDialog);
    rows.gapApply.push(flow.gapApply);
    rows.rtFlow.push(flow.rt);
    rows.flowParse.push(flow.parse);

    // Into an empty catalogue: the stored files are moved aside meanwhile.
    const aside = `${presets}-full`;
    fs.renameSync(presets, aside);
    fs.mkdirSync(presets);
    const into = await timed(app, [['import_backup_with_decisions', { path: full, decisions: [] }]]);
    if (into.added !== PER_KIND) throw new Error(JSON.stringify(into));
    rows.empty.push(into.times[0]);
    rows.gapEmpty.push(into.probe.gap);
    rows.rtEmpty.push(into.probe.rt);
    fs.rmSync(presets, { recursive: true });
    fs.renameSync(aside, presets);

    const out = path.join(home, 'unzipped');
    fs.rmSync(out, { recursive: true, force: true });
    fs.mkdirSync(out);
    t = performance.now();
    execFileSync('unzip', ['-q', filesZip, '-d', out]);
    rows.unzip.push(performance.now() - t);
    fs.rmSync(out, { recursive: true });

    const i = rows.exp.length - 1;
    console.log(`round ${round + 1} (load ${os.loadavg()[0].toFixed(1)}): export ${rows.exp[i].toFixed(0)} ms; `
      + `preview + import ${rows.onto[i].toFixed(0)} ms (${rows.preview[i].toFixed(0)} + ${rows.import[i].toFixed(0)}; `
      + `${(rows.onto[i] / rows.exp[i]).toFixed(2)} × the export; kelvra-bridge ${rows.bridge[i].toFixed(0)} ms), `
      + `longest frame gap ${rows.gapOnto[i].toFixed(0)} ms, round trip ${rows.rtOnto[i].toFixed(0)} ms, `
      + `the bridge's JSON.parse of the reply ${rows.parse[i].toFixed(0)} ms (busy ${rows.parseBefore[i].toFixed(0)} ms `
      + `since the last frame before it, ${rows.parseAfter[i].toFixed(0)} ms after it to the next frame); film manager ${rows.flowDialog[i].toFixed(0)} + `
      + `${rows.flowApply[i].toFixed(0)} ms (${((rows.flowDialog[i] + rows.flowApply[i]) / rows.exp[i]).toFixed(2)} × the export), `
      + `longest frame gap ${rows.gapDialog[i].toFixed(0)} / ${rows.gapApply[i].toFixed(0)} ms; `
      + `into an empty catalogue ${rows.empty[i].toFixed(0)} ms (unzip ${rows.unzip[i].toFixed(0)} ms), `
      + `longest frame gap ${rows.gapEmpty[i].toFixed(0)} ms`);
  }
} finally {
  bridge.stop();
  await app.stop();
}
noteLoad();
const m = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, median(v)]));
// The ratio of each round, to its own export: rounds on a shared machine
// spread by tens of percent.
const ratio = median(rows.onto.map((x, i) => x / rows.exp[i]));
const flowRatio = median(rows.flowDialog.map((x, i) => (x + rows.flowApply[i]) / rows.exp[i]));
const gap = Math.max(...rows.gapOnto);
const flowGap = Math.max(...rows.gapDialog, ...rows.gapApply);
console.log(`backups of 15,000 presets in the window, median of ${ROUNDS} rounds, `
  + `${STRESS ? `loaded: stress-ng --cpu ${STRESS} beside it` : 'no stress-ng beside it'}, `
  + `load average ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} on ${os.cpus().length} cores:`);
console.log(`  export of all four sections (the yardstick): ${m.exp.toFixed(0)} ms (rounds ${range(rows.exp)}), `
  + `longest frame gap ${Math.max(...rows.gapExp).toFixed(0)} ms`);
console.log(`  preview + import onto the full catalogue (15,000 conflicts, all skipped): ${m.onto.toFixed(0)} ms `
  + `(preview ${m.preview.toFixed(0)}, import ${m.import.toFixed(0)}; rounds ${range(rows.onto)}); `
  + `${ratio.toFixed(2)} × the export (median of the rounds' own ratios); `
  + `kelvra-bridge ${m.bridge.toFixed(0)} ms (window ${(m.onto / m.bridge).toFixed(2)} × the bridge)`);
console.log(`    longest gap between animation frames: ${gap.toFixed(0)} ms (median ${m.gapOnto.toFixed(0)}; target <= `
  + `${GAP_TARGET}); longest get_app_version round trip ${Math.max(...rows.rtOnto).toFixed(0)} ms`);
console.log(`    of which the bridge's JSON.parse of the preview's reply (${(replyBytes / 1e6).toFixed(1)} MB) on the page's `
  + `thread: ${m.parse.toFixed(0)} ms (rounds ${range(rows.parse)}); through the film manager ${median(rows.flowParse).toFixed(0)} ms`);
console.log(`    around that parse: ${m.parseBefore.toFixed(0)} ms from the last frame before it to its start (the reply's `
  + `arrival in the page), ${m.parseAfter.toFixed(0)} ms from its end to the next frame (medians)`);
if (MANAGER) {
  console.log(`  through the film manager (click "Import films" to the conflict dialog, click "Apply Import" to the report): `
    + `${m.flowDialog.toFixed(0)} + ${m.flowApply.toFixed(0)} ms; ${flowRatio.toFixed(2)} × the export `
    + `(median of the rounds' own ratios)`);
  console.log(`    longest gap between animation frames: ${Math.max(...rows.gapDialog).toFixed(0)} ms to the dialog, `
    + `${Math.max(...rows.gapApply).toFixed(0)} ms to the report; `
    + `longest round trip ${Math.max(...rows.rtFlow).toFixed(0)} ms`);
}
console.log(`  import into an empty catalogue: ${m.empty.toFixed(0)} ms; unzip of the 15,000 preset files `
  + `${m.unzip.toFixed(0)} ms; ratio ${(m.empty / m.unzip).toFixed(2)}; `
  + `longest frame gap ${Math.max(...rows.gapEmpty).toFixed(0)} ms, round trip ${Math.max(...rows.rtEmpty).toFixed(0)} ms`);
const exportPeer = 'the export of the same catalogue, in the same rounds';
verdicts.ratio({ what: `preview + import onto the full catalogue (15,000 conflicts), median of ${ROUNDS}`, ours: m.onto, peer: m.exp, peerName: exportPeer,
  unit: 'ms', max: RATIO_TARGET });
verdicts.figure({ what: 'the longest frame gap during preview + import', ours: gap, unit: 'ms', max: GAP_TARGET,
  peer: Math.max(...rows.gapExp), peerName: 'the longest during the exports' });
if (MANAGER) {
  verdicts.ratio({ what: `the film manager's import as a person does it, "Import films" to the report, median of ${ROUNDS}`, ours: m.flowDialog + m.flowApply,
    peer: m.exp, peerName: exportPeer, unit: 'ms', max: RATIO_TARGET });
  verdicts.figure({ what: 'the longest frame gap during the film manager\'s import', ours: flowGap, unit: 'ms', max: GAP_TARGET,
    peer: Math.max(...rows.gapExp), peerName: 'the longest during the exports' });
}
verdicts.ratio({ what: `import into an empty catalogue (15,000 presets added), median of ${ROUNDS}`, ours: m.empty, peer: m.unzip,
  peerName: 'unzip of the same 15,000 preset files', unit: 'ms', max: 1.5 });
verdicts.finish();
fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
