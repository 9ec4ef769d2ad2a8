// The window's hardware-acceleration choice: under Xvfb the GL renderer is a
// software rasteriser, so "auto" paints the page without compositing; "on" and
// "off" force the policy; a run driven by WebDriver with the variable unset
// keeps WebKit's default compositing but has the page painted by the CPU.
// The run's log says which and why, and the page renders and answers in
// every case. (No screenshots here: without
// compositing a second one of a still page never returns.)
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeHome, startApp } from '../lib/app.js';
import { until } from '../lib/batch.js';

// The names of the painting threads of the page's web process (found by its
// HOME, which is the test's own).
function paintersOf(home) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc')) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const names = fs.readdirSync(`/proc/${pid}/task`).map((t) => fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim());
      return [...new Set(names.filter((n) => n.startsWith('Skia')))].sort();
    } catch {
      // A process that ended meanwhile.
    }
  }
  return null;
}

async function choiceOf(env, painters) {
  const home = makeHome();
  const app = await startApp({ home, env });
  try {
    await app.ready();
    const logFile = await app.invoke('get_debug_log_path');
    const line = fs.readFileSync(logFile, 'utf8').split('\n').find((l) => l.includes('] [INFO] Hardware acceleration '));
    // The page is there: its first screen has its text.
    const text = await app.driver.executeScript('return document.body ? document.body.innerText.trim() : ""');
    assert.notEqual(text, '', 'the page rendered');
    if (painters) {
      // The page has painted, so its painting threads have started.
      assert.deepEqual(await until('the painting threads', async () => paintersOf(home)?.length && paintersOf(home)), painters);
    }
    return line;
  } finally {
    await app.stop();
  }
}

describe('hardware acceleration', () => {
  test('a software rasteriser turns compositing off, and the variable overrides it', async () => {
    const auto = await choiceOf({ KELVRA_HARDWARE_ACCELERATION: 'auto' });
    assert.match(auto, /Hardware acceleration off: the GL renderer ".+" is a software rasteriser \(found in \d+ ms/);
    assert.match(await choiceOf({ KELVRA_HARDWARE_ACCELERATION: undefined, WEBKIT_SKIA_ENABLE_CPU_RENDERING: undefined }, ['SkiaCPUWorker']),
      /Hardware acceleration left to WebKit in a run driven by WebDriver \(KELVRA_HARDWARE_ACCELERATION=auto decides\), painting on the CPU: the GL renderer ".+" is a software rasteriser \(found in \d+ ms/);
    assert.match(await choiceOf({ KELVRA_HARDWARE_ACCELERATION: 'on' }),
      /Hardware acceleration on, as KELVRA_HARDWARE_ACCELERATION asks$/);
    assert.match(await choiceOf({ KELVRA_HARDWARE_ACCELERATION: 'off' }),
      /Hardware acceleration off, as KELVRA_HARDWARE_ACCELERATION asks$/);
  });
});
