// Starts the real application through WebKitWebDriver and drives its page.
//
//   const app = await startApp({ args: ['-m', '/tmp/x.json'] });
//   await app.invoke('get_app_version');        // resolves or throws { rejected: text }
//   await app.screenshot('name');               // tests/e2e/out/name.png
//   await app.stop();
//
// Each app gets its own driver process, a fresh HOME (and XDG folders) and
// the environment given; the application's standard output and error are
// collected through the driver (app.output()).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const e2eDir = path.resolve(here, '..');
export const repoDir = path.resolve(e2eDir, '..', '..');
export const outDir = path.join(e2eDir, 'out');
export const buildDir = process.env.KELVRA_BUILD_DIR || path.join(repoDir, 'build');
export const appBinary = process.env.KELVRA_APP || path.join(buildDir, 'kelvra-helper');
export const pageUrl = 'kelvra://localhost/';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.on('connect', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start listening');
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} timed out`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// The services the back end may call are settings; every app started here
// points them at a closed loopback port, so no test sends a request off this
// machine. A test may set them to a server of its own.
export const LOOPBACK_SERVICES = {
  KELVRA_API_BASE: 'http://127.0.0.1:9',
  KELVRA_CPAN_API: 'http://127.0.0.1:9',
};

// Mesa's shader cache is written by a thread of the web process, which can
// outlive the app by a moment and write into a home that is being removed. A
// fresh home never has a warm cache, so the tests lose nothing without it.
const NO_SHADER_CACHE = { MESA_SHADER_CACHE_DISABLE: 'true' };

// A fresh folder in the temporary folder. Each goes when the test file's
// process ends, unless a test failed: then they stay to be looked into.
const madeDirs = [];
process.on('exit', (code) => {
  if (code !== 0 || process.exitCode) return;
  // An app's helper processes may still be writing into its home: a folder
  // that will not go stays for the run's own temporary folder to take.
  for (const d of madeDirs) {
    try {
      fs.rmSync(d, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch {
      // left in place
    }
  }
});
export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}

export function makeHome() {
  return tempDir('kelvra-e2e-home-');
}

// The app needs an X display; without one it would fail inside the driver,
// where nothing is printed until a time-out.
export const noDisplayHelp =
  'no X display: run the end-to-end tests under Xvfb, all of them with tests/e2e/run.sh, or one file with\n' +
  '  cd tests/e2e && lib/with-xvfb.sh node --test tests/<file>.test.js';

export async function startApp({ args = [], env = {}, binary = appBinary, home = makeHome() } = {}) {
  if (!process.env.DISPLAY && !env.DISPLAY) throw new Error(noDisplayHelp);
  const port = await freePort();
  const logPath = path.join(home, 'app-output.txt');
  const log = fs.openSync(logPath, 'w');
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    ...LOOPBACK_SERVICES,
    ...NO_SHADER_CACHE,
    ...env,
  };
  for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: childEnv,
    stdio: ['ignore', log, log],
  });
  try {
    await waitForPort(port, driverProc, 60000);
    const caps = {
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    };
    // Without its automation flag the app never answers the session request.
    const driver = await withTimeout(
      WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), new Capabilities(caps)),
      120000, 'WebDriver session start');
    await driver.manage().setTimeouts({ script: 120000, pageLoad: 120000 });
    return new App(driver, driverProc, home, logPath, log);
  } catch (e) {
    driverProc.kill('SIGKILL');
    fs.closeSync(log);
    throw e;
  }
}

export class App {
  constructor(driver, driverProc, home, logPath, logFd) {
    this.driver = driver;
    this.driverProc = driverProc;
    this.home = home;
    this.logPath = logPath;
    this.logFd = logFd;
  }

  // Waits until the page from the embedded scheme has its bridge.
  async ready(timeoutMs = 60000) {
    await this.driver.wait(async () => this.driver.executeScript(
      'return !!window.__KELVRA__ && document.readyState === "complete"'), timeoutMs);
  }

  // Runs window.__KELVRA__.invoke in the page. Resolves with the value; a
  // rejection becomes an Error whose `rejected` holds what the page got.
  async invoke(cmd, args) {
    const r = await this.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__KELVRA__.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error, isString: typeof error === 'string' }));
    `, cmd, args);
    if (r.ok) return r.value;
    const e = new Error(`invoke ${cmd} rejected: ${JSON.stringify(r.error)}`);
    e.rejected = r.error;
    e.isString = r.isString;
    throw e;
  }

  // Runs an async page function body; `done(value)` finishes it.
  async run(body, ...args) {
    return this.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];\n${body}`, ...args);
  }

  // A snapshot taken right after the page changed can still show the frame
  // before the change: wait for two animation frames, then take shots until
  // two in a row agree.
  async screenshot(name) {
    fs.mkdirSync(outDir, { recursive: true });
    await this.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
    let png = await this.driver.takeScreenshot();
    for (let i = 0; i < 10; i += 1) {
      await new Promise((r) => setTimeout(r, 100));
      const next = await this.driver.takeScreenshot();
      if (next === png) break;
      png = next;
    }
    fs.writeFileSync(path.join(outDir, `${name}.png`), png, 'base64');
  }

  // The processes started under the driver (the app, its wrapper, WebKit's
  // helpers) as { pid, ppid, comm }, read from ps.
  processes() {
    const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).trim().split('\n')
      .map((l) => l.trim().split(/\s+/)).map(([pid, ppid, ...comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm: comm.join(' ') }));
    const mine = new Set([this.driverProc.pid]);
    for (let grew = true; grew;) {
      grew = false;
      for (const r of rows) if (mine.has(r.ppid) && !mine.has(r.pid)) { mine.add(r.pid); grew = true; }
    }
    return rows.filter((r) => mine.has(r.pid) && r.pid !== this.driverProc.pid);
  }

  // What the application and the driver printed so far.
  output() {
    return fs.readFileSync(this.logPath, 'utf8');
  }

  async stop() {
    // Taken now: once the driver is gone its children are no longer under it.
    const started = this.driverProc.exitCode === null ? this.processes() : [];
    try {
      await withTimeout(this.driver.quit(), 60000, 'WebDriver quit');
    } catch {
      // The app may be gone already (exit_app); the driver goes below.
    }
    if (this.driverProc.exitCode === null) {
      this.driverProc.kill('SIGTERM');
      await new Promise((r) => {
        const t = setTimeout(() => { this.driverProc.kill('SIGKILL'); r(); }, 30000);
        this.driverProc.once('exit', () => { clearTimeout(t); r(); });
      });
    }
    // An app too busy to end with its session (a quit that timed out) would
    // outlive the driver and go on working, and writing into its home, while
    // the next tests run: whatever the driver started and is still there is
    // killed (the same process: its name is checked).
    for (const p of started) {
      let comm = '';
      try {
        comm = fs.readFileSync(`/proc/${p.pid}/comm`, 'utf8').trim();
      } catch {
        continue;
      }
      if (comm !== p.comm) continue;
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    fs.closeSync(this.logFd);
  }
}
