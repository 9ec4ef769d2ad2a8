// Scripted native dialogs for the real window. An app started with
// `dialogs.env` shows no dialog window: each ask, confirm, open, save or
// message call is written to a log, and each ask, confirm, open or save takes
// the next queued answer (an ask with none left is declined, a file dialog
// cancelled).
//
//   const dialogs = scriptedDialogs(home);
//   const app = await startApp({ home, env: dialogs.env });
//   dialogs.answer(true);                   // the next ask says yes
//   dialogs.answer('/tmp/out.kvlenses');    // the next save picks this path
//   dialogs.answer(null);                   // the next open is cancelled
//   dialogs.calls();  // [{ dialog: 'ask', options: { message, title, kind } }, ...]
//   await dialogs.waitForCalls(1);
import fs from 'node:fs';
import path from 'node:path';
import { tempDir } from './app.js';

export function scriptedDialogs(dir = tempDir('kelvra-dialogs-')) {
  const file = path.join(dir, 'dialog-answers.txt');
  const logFile = `${file}.log`;
  fs.writeFileSync(file, '');
  const calls = () => {
    if (!fs.existsSync(logFile)) return [];
    return fs.readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  };
  return {
    file,
    logFile,
    env: { KELVRA_TEST_DIALOGS: file },
    // Queues answers, one per dialog, in order: true/false for an ask,
    // a path, a list of paths or null for a file dialog.
    answer(...values) {
      for (const v of values) fs.appendFileSync(file, `${JSON.stringify(v)}\n`);
    },
    calls,
    async waitForCalls(count, timeoutMs = 60000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const seen = calls();
        if (seen.length >= count) return seen;
        if (Date.now() > deadline) throw new Error(`expected ${count} dialog calls, saw ${seen.length}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
  };
}
