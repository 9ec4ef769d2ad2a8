// Runs commands through the headless back end (build/kelvra-bridge) with a
// given HOME, to prepare or inspect what a test's app will see on disk.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { buildDir } from './app.js';

export const bridgeBinary = process.env.KELVRA_BRIDGE || path.join(buildDir, 'kelvra-bridge');

/** Sends each [cmd, args] in order; resolves to the replies' values (a failed reply throws). */
export function bridgeCalls(home, calls) {
  const input = calls.map(([cmd, args = {}], i) => JSON.stringify({ id: i + 1, cmd, args })).join('\n') + '\n';
  const out = execFileSync(bridgeBinary, [], {
    input,
    env: { ...process.env, HOME: home, KELVRA_API_BASE: 'http://127.0.0.1:9', KELVRA_CPAN_API: 'http://127.0.0.1:9' },
    maxBuffer: 256 * 1024 * 1024,
  }).toString();
  const replies = new Map();
  for (const line of out.split('\n')) {
    if (!line.startsWith('{"id"')) continue;
    const r = JSON.parse(line);
    replies.set(r.id, r);
  }
  return calls.map(([cmd], i) => {
    const r = replies.get(i + 1);
    if (!r) throw new Error(`no reply to ${cmd}`);
    if (!r.ok) throw new Error(`${cmd} failed: ${r.error}`);
    return r.value;
  });
}

/**
 * A kelvra-bridge that stays up, with the given HOME: `call(cmd, args)`
 * resolves to the reply's value (a failed reply rejects), `stop()` ends it,
 * `pid` is its process. Log lines and events on its output go to `onLine`
 * when given, and are skipped otherwise.
 */
export function startBridge(home, { onLine } = {}) {
  const child = spawn(bridgeBinary, [], { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  let nextId = 1;
  readline.createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
    if (!line.startsWith('{"id":')) {
      onLine?.(line);
      return;
    }
    const reply = JSON.parse(line);
    waiting.get(reply.id)?.(reply);
    waiting.delete(reply.id);
  });
  return {
    pid: child.pid,
    call(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        waiting.set(id, (r) => (r.ok ? resolve(r.value) : reject(new Error(r.error))));
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    stop() { child.stdin.end(); child.kill('SIGTERM'); },
  };
}

export function dataDir(home) {
  return path.join(home, 'Library', 'Application Support', 'Kelvra');
}

export function presetsDir(home) {
  return path.join(dataDir(home), 'presets');
}

const STAMP = '2026-01-01T00:00:00.000Z';

export function camera(fields) {
  return {
    id: '', name: `${fields.manufacturer} ${fields.model}`, serial: '', film_format: '35mm',
    supported_frame_sizes: [], interchangeable_backs: false, created: STAMP, modified: STAMP, ...fields,
  };
}

export function film(fields) {
  return {
    id: '', name: `${fields.manufacturer} ${fields.film_name} ${fields.iso}`, film_stock_type: null, format: '35mm',
    icon: null, created: STAMP, modified: STAMP, ...fields,
  };
}

export function lens(fields) {
  return {
    id: '', manufacturer: null, model: null, focal_max: null, aperture_min: null, lens_serial: null, icon: null,
    created: STAMP, modified: STAMP, name: fields.lens_name, ...fields,
  };
}
