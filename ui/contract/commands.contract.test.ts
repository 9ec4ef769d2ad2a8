// Every command the page calls, with the argument keys it sends, run
// through the real kelvra-bridge (started with --strict-args): a name the
// back end's table does not know, a key its handler does not read, a
// required key left out or a value of the wrong kind fails here by name.
//
// The bridge is the build's (KELVRA_BRIDGE, else ../build/kelvra-bridge);
// scripts/test.sh sets KELVRA_BRIDGE, so there a missing bridge fails the
// test rather than skipping it.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as commands from '../src/lib/commands';
import * as log from '../src/lib/log';
import type { BridgeEvent, KelvraBridge } from '../src/lib/bridge';

const explicitBridge = process.env.KELVRA_BRIDGE;
const bridgePath = explicitBridge ?? resolve(__dirname, '../../build/kelvra-bridge');
if (explicitBridge !== undefined && !existsSync(explicitBridge))
  throw new Error(`KELVRA_BRIDGE=${explicitBridge} names no program: build kelvra-bridge first`);
const haveBridge = existsSync(bridgePath);

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

interface Answer {
  ok: boolean;
  value?: unknown;
  error?: string;
}

/** One kelvra-bridge, spoken to as the window's bridge script is. */
class BridgeProcess {
  private child: ChildProcessWithoutNullStreams;
  private nextId = 1;
  private pending = new Map<number, (a: Answer) => void>();
  readonly home = mkdtempSync(join(tmpdir(), 'kelvra-contract-'));

  constructor() {
    // Whatever a call writes lands in the bridge's own HOME, which goes
    // with it (the results file of a call without a path among them).
    this.child = spawn(bridgePath, ['--strict-args'], {
      cwd: this.home,
      env: {
        ...process.env,
        HOME: this.home,
        XDG_CACHE_HOME: join(this.home, '.cache'),
        XDG_DATA_HOME: join(this.home, '.local/share'),
        // Nothing listens on the discard port of loopback: every service
        // call fails at once, after its arguments were read.
        KELVRA_API_BASE: 'http://127.0.0.1:9',
        KELVRA_CPAN_API: 'http://127.0.0.1:9',
        KELVRA_MANIFEST: '',
        KELVRA_OUTPUT: join(this.home, 'results.json'),
      },
    });
    const lines = createInterface({ input: this.child.stdout });
    lines.on('line', (line) => {
      if (!line.startsWith('{"id":')) return; // start-up lines and events
      const reply = JSON.parse(line) as { id: number } & Answer;
      this.pending.get(reply.id)?.(reply);
      this.pending.delete(reply.id);
    });
    this.child.stderr.resume();
  }

  call(cmd: string, args: object): Promise<Answer> {
    const id = this.nextId++;
    return new Promise((done) => {
      this.pending.set(id, done);
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = new Promise((done) => this.child.once('exit', done));
      this.child.kill();
      await ended;
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}

/** What a page call can be answered with that says the contract is broken. */
function contractFault(sent: Sent, answer: Answer): string | null {
  if (answer.ok) return null;
  const text = answer.error ?? '';
  if (text === `Command ${sent.cmd} not found`) {
    // The shell's own services have no window to serve them here; the
    // bridge still tells a name the capability admits from one it refuses.
    return sent.cmd.startsWith('plugin:') ? null : `the back end has no command "${sent.cmd}"`;
  }
  if (text.endsWith('not allowed by ACL')) return `the shell does not admit "${sent.cmd}"`;
  if (text.startsWith('invalid args `')) return text;
  return null;
}

const film = {
  id: '',
  name: 'Contract Film',
  manufacturer: 'Kodak',
  film_name: 'Portra',
  film_stock_type: 'color-negative',
  iso: '400',
  format: '35mm',
  icon: null,
  created: '2025-01-01T00:00:00Z',
  modified: '2025-01-01T00:00:00Z',
};
const lens = {
  id: '',
  name: 'Contract Lens',
  lens_name: 'Contract Lens',
  manufacturer: 'Zeiss',
  model: 'Planar',
  focal_min: '50',
  focal_max: null,
  aperture_max: '1.8',
  aperture_min: null,
  lens_serial: null,
  icon: null,
  created: '2025-01-01T00:00:00Z',
  modified: '2025-01-01T00:00:00Z',
};
const camera = {
  id: '',
  name: 'Contract Camera',
  manufacturer: 'Nikon',
  model: 'F3',
  serial: '123',
  film_format: '35mm',
  supported_frame_sizes: ['36x24'],
  interchangeable_backs: false,
  created: '2025-01-01T00:00:00Z',
  modified: '2025-01-01T00:00:00Z',
};
const release = {
  version: '9.9.9',
  released_at: null,
  notes: null,
  notes_url: null,
  download_url: 'http://127.0.0.1:9/kelvra.deb',
  filename: 'kelvra-contract.deb',
  size: null,
  sha256: '0'.repeat(64),
  kind: null,
};

type Call = () => Promise<unknown>;

// Every function the two modules export that reaches the back end, with a
// call for each shape of arguments it can send. A new export with no row
// here fails "every export has a row".
const CALLS: Record<string, Call[]> = {
  loadManifest: [() => commands.loadManifest(null), () => commands.loadManifest('/nonexistent/manifest.json')],
  updateLockFile: [() => commands.updateLockFile('/nonexistent/batch.lock')],
  removeLockFile: [() => commands.removeLockFile('/nonexistent/batch.lock')],
  cleanupManifestArtifacts: [() => commands.cleanupManifestArtifacts('/nonexistent/manifest.json')],
  writeResults: [
    () =>
      commands.writeResults(
        {
          status: 'success',
          timestamp: '2025-01-01T00:00:00Z',
          session_id: null,
          processed_photos: [],
          error: null,
          log_file: null,
        },
        '/nonexistent/out/results.json',
      ),
    () =>
      commands.writeResults({
        status: 'cancelled',
        timestamp: '2025-01-01T00:00:00Z',
        session_id: 's',
        processed_photos: [{ original_path: '/x.jpg', status: 'skipped', output_path: null, error: null }],
        error: null,
        log_file: null,
      }),
  ],
  getFileStats: [() => commands.getFileStats('/nonexistent/photo.jpg')],
  writeMetadata: [() => commands.writeMetadata(['/nonexistent/photo.jpg'], { film_iso: '400', lens_name: 'L' })],
  getDebugLogPath: [() => commands.getDebugLogPath()],
  loadFilmPresets: [() => commands.loadFilmPresets()],
  saveFilmPreset: [() => commands.saveFilmPreset(film)],
  deleteFilmPreset: [() => commands.deleteFilmPreset('nonexistent.txt')],
  loadLensPresets: [() => commands.loadLensPresets()],
  saveLensPreset: [() => commands.saveLensPreset({ ...lens, focal_length_35mm: '50' } as typeof lens)],
  deleteLensPreset: [() => commands.deleteLensPreset('nonexistent.txt')],
  loadCameraPresets: [() => commands.loadCameraPresets()],
  saveCameraPreset: [() => commands.saveCameraPreset(camera)],
  deleteCameraPreset: [() => commands.deleteCameraPreset('nonexistent.txt')],
  loadCustomConfig: [() => commands.loadCustomConfig()],
  saveCustomConfig: [() => commands.saveCustomConfig('{"filmTypes":[]}')],
  getUsageStore: [() => commands.getUsageStore()],
  setPresetPinned: [() => commands.setPresetPinned('film', 'kodak portra', true)],
  recordPresetUsage: [
    () => commands.recordPresetUsage({ camera_key: 'nikon f3', film_key: 'kodak portra', lens_keys: ['zeiss planar'] }),
  ],
  exportBackup: [
    () =>
      commands.exportBackup(join(currentHome, 'films.kvfilms'), {
        kind: 'films',
        include_cameras: false,
        include_films: true,
        include_lenses: false,
        include_config: false,
      }),
  ],
  previewBackup: [() => commands.previewBackup('/nonexistent/backup.kvfilms')],
  importBackupWithDecisions: [
    () =>
      commands.importBackupWithDecisions('/nonexistent/backup.kvfilms', [
        { kind: 'film', incoming_index: 0, action: 'skip' },
      ]),
  ],
  generatePreviews: [() => commands.generatePreviews(['/nonexistent/photo.jpg'], 400, 'contract')],
  getPreview: [() => commands.getPreview('/nonexistent/photo.jpg', 400)],
  getPreviewCacheInfo: [() => commands.getPreviewCacheInfo()],
  clearPreviewCache: [() => commands.clearPreviewCache()],
  checkExiftool: [() => commands.checkExiftool()],
  ensureExiftool: [() => commands.ensureExiftool()],
  getExiftoolVersion: [() => commands.getExiftoolVersion()],
  isDebugEnabled: [() => commands.isDebugEnabled()],
  enableDebugLogging: [() => commands.enableDebugLogging()],
  disableDebugLogging: [() => commands.disableDebugLogging()],
  getDebugLogs: [() => commands.getDebugLogs()],
  generateDebugReport: [() => commands.generateDebugReport('contract')],
  getAppVersion: [() => commands.getAppVersion()],
  checkForUpdates: [() => commands.checkForUpdates(), () => commands.checkForUpdates(true)],
  getUpdatePrefs: [() => commands.getUpdatePrefs()],
  setUpdateChannel: [() => commands.setUpdateChannel('stable')],
  skipUpdateVersion: [() => commands.skipUpdateVersion('9.9.9')],
  clearSkippedUpdate: [() => commands.clearSkippedUpdate()],
  downloadUpdate: [() => commands.downloadUpdate(release), () => commands.downloadUpdate(release, () => {})],
  openUpdateFile: [() => commands.openUpdateFile('/nonexistent/kelvra.deb')],
  revealUpdateFile: [() => commands.revealUpdateFile('/nonexistent/kelvra.deb')],
  signIn: [() => commands.signIn('a@example.org', 'secret')],
  register: [() => commands.register('a@example.org', 'secret', 'Ada', 'Lovelace')],
  signOutDevice: [() => commands.signOutDevice('device-1')],
  checkSession: [() => commands.checkSession()],
  signOut: [() => commands.signOut()],
  syncNow: [() => commands.syncNow()],
  getSyncStatus: [() => commands.getSyncStatus()],
  openUrl: [() => commands.openUrl('https://example.org/')],
  setWindowTitle: [() => commands.setWindowTitle('Kelvra Helper')],
  closeWindow: [() => commands.closeWindow()],
  destroyWindow: [() => commands.destroyWindow()],
  openFileDialog: [() => commands.openFileDialog({ title: 't', filters: [{ name: 'n', extensions: ['kvfilms'] }] })],
  saveFileDialog: [() => commands.saveFileDialog({ title: 't', defaultPath: 'Kelvra-Films.kvfilms' })],
  askDialog: [() => commands.askDialog('Sure?', { title: 't', kind: 'warning' })],
  emitFilmstripLensAssignments: [() => commands.emitFilmstripLensAssignments({ '/x.jpg': 'lens-0' })],
  clearDebugLogsWithMessage: [() => commands.clearDebugLogsWithMessage('contract')],
  // exit_app ends the bridge: it goes last, on a bridge of its own.
  exitApp: [],
  logDebug: [() => log.logDebug('contract')],
  logError: [() => log.logError('contract', 'error')],
  logWarning: [() => log.logWarning('warning')],
  logInfo: [() => log.logInfo('contract', 'info')],
  clearDebugLogs: [() => log.clearDebugLogs('contract')],
  reportError: [() => log.reportError('contract', new Error('e'))],
  reportWarning: [() => log.reportWarning('contract', 'w')],
  reportInfo: [() => log.reportInfo('contract', 'i')],
};

// Exports that are not calls of their own.
const NOT_CALLS = new Set(['invokeCommand']);

let currentHome = '';

describe.skipIf(!haveBridge)('the page commands against the back end table', () => {
  let bridge: BridgeProcess;
  let sent: Sent[] = [];
  const answers = new Map<Sent, Answer>();
  let saved: KelvraBridge | undefined;

  function install(b: BridgeProcess): void {
    const send = async (cmd: string, args: object = {}): Promise<unknown> => {
      const entry: Sent = { cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> };
      sent.push(entry);
      const answer = await b.call(cmd, args);
      answers.set(entry, answer);
      if (!answer.ok) throw answer.error;
      return answer.value;
    };
    window.__KELVRA__ = {
      invoke: send,
      listen: async (event: string, _handler: (e: BridgeEvent) => void) => {
        await send('plugin:event|listen', { event, handler: 0 });
        return () => {};
      },
      emit: async (event: string, payload?: unknown) => {
        await send('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
      },
      convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
    };
  }

  beforeAll(() => {
    saved = window.__KELVRA__;
    bridge = new BridgeProcess();
    currentHome = bridge.home;
    install(bridge);
  });

  afterAll(async () => {
    await bridge.stop();
    window.__KELVRA__ = saved;
  });

  it('every export has a row', () => {
    const exported = [...Object.entries(commands), ...Object.entries(log)]
      .filter(([name, value]) => typeof value === 'function' && !NOT_CALLS.has(name))
      .map(([name]) => name);
    expect(exported.filter((name) => !(name in CALLS))).toEqual([]);
  });

  it('every call names a command the back end knows, with keys it reads', async () => {
    const faults: string[] = [];
    for (const [name, calls] of Object.entries(CALLS)) {
      for (const call of calls) {
        sent = [];
        await call().catch(() => {});
        if (sent.length === 0 && !name.startsWith('log') && !name.startsWith('report') && name !== 'clearDebugLogs')
          faults.push(`${name}: sent nothing`);
        for (const entry of sent) {
          const answer = answers.get(entry);
          const fault = answer ? contractFault(entry, answer) : 'no answer';
          if (fault) faults.push(`${name} → ${entry.cmd} ${JSON.stringify(Object.keys(entry.args))}: ${fault}`);
        }
      }
    }
    expect(faults).toEqual([]);
  });

  it('exit_app is a command the back end knows', async () => {
    const own = new BridgeProcess();
    install(own);
    try {
      sent = [];
      await commands.exitApp().catch(() => {});
      expect(sent.map((s) => s.cmd)).toEqual(['exit_app']);
      const answer = answers.get(sent[0]);
      expect(answer && contractFault(sent[0], answer)).toBeNull();
    } finally {
      await own.stop();
      install(bridge);
    }
  });

  it('a misspelt name or key is caught', async () => {
    const cases: Array<[string, object]> = [
      ['load_film_preset', {}],
      ['get_preview', { path: '/x.jpg', targetPX: 400 }],
      ['get_preview', { path: '/x.jpg', targetPx: 400, sesion: 'x' }],
      ['plugin:shell|execute', { program: 'sh' }],
    ];
    for (const [cmd, args] of cases) {
      const answer = await bridge.call(cmd, args);
      expect(contractFault({ cmd, args: args as Record<string, unknown> }, answer), `${cmd} ${JSON.stringify(args)}`).not.toBeNull();
    }
  });
});

// The table above is the page's whole contract only while no other file
// reaches the bridge itself.
it('only lib/commands.ts and lib/log.ts send commands', () => {
  const src = resolve(__dirname, '../src');
  // The page tests' mocked bridge stands in for the window's.
  const allowed = new Set(['lib/bridge.ts', 'lib/commands.ts', 'lib/log.ts', 'test/mock-bridge.ts']);
  const offenders: string[] = [];
  const walk = (dir: string): void => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
        const rel = path.slice(src.length + 1);
        const text = readFileSync(path, 'utf8');
        if (!allowed.has(rel) && /\binvokeCommand\b|\bemitEvent\b|__KELVRA__/.test(text)) offenders.push(rel);
      }
    }
  };
  walk(src);
  expect(offenders).toEqual([]);
});
