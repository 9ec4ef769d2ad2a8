// What a window manager does, for tests under Xvfb (which has none): the
// close request a window's close button sends (WM_DELETE_WINDOW), whether
// the app's window is on the screen, and a picture of it. Through
// kelvra-x11-client, built with the app.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, outDir } from './app.js';

const client = process.env.KELVRA_X11_CLIENT || path.join(buildDir, 'kelvra-x11-client');

/** The process id of the app itself, among the processes its driver started. */
export function appPid(app) {
  const found = app.processes().filter((p) => p.comm === 'kelvra-helper');
  if (found.length !== 1) throw new Error(`one kelvra-helper expected: ${JSON.stringify(app.processes())}`);
  return found[0].pid;
}

/** Sends the app's window the close request; false when it has none shown. */
export function requestClose(pid) {
  try {
    execFileSync(client, ['close', String(pid)], { stdio: ['ignore', 'pipe', 'pipe'] });
    return true;
  } catch (e) {
    if (e.status === 2) return false;
    throw e;
  }
}

/** How many windows of the app are on the screen. */
export function windowsShown(pid) {
  return Number(execFileSync(client, ['shown', String(pid)], { encoding: 'utf8' }).trim());
}

/** A picture of the app's window, as tests/e2e/out/<name>.png. */
export function windowShot(pid, name) {
  fs.mkdirSync(outDir, { recursive: true });
  const ppm = path.join(outDir, `${name}.ppm`);
  execFileSync(client, ['shot', ppm, String(pid)]);
  execFileSync('vips', ['copy', ppm, path.join(outDir, `${name}.png`)]);
  fs.rmSync(ppm);
}
