// A roll of 100,000 photos whose files are gone (a catalogue on a drive that
// is not plugged in), taken to the review as a person goes: "Single Lens",
// its form, "Apply to All". The back end then fails every preview at once
// and the review writes a line per photo to the run's log; the page must go
// on answering while all of that arrives. Calls to the page (WebDriver's
// empty scripts, each a task the page must get to) are sent one after
// another from the moment the review shows until the flood is over; none
// may wait over 5 s. That bounds a hang, it measures nothing: without
// batching the window did not answer for 10 to 14 s after the review showed,
// while with it the longest wait is under a tenth of a second on a shared
// machine, so a machine ten times as busy (a loaded two-core CI machine)
// still passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome } from '../lib/app.js';
import { startRecorded, until, waitForElement, writeManifest } from '../lib/batch.js';
import { toSingleLensForm } from '../lib/lenses.js';
import { clickElement, findElement } from '../lib/pointer.js';

const N = 100000;
const WAIT_BOUND_MS = 5000;

// Counts the events and the tasks they came in: a listener beside the
// page's own sees each event in the same task as the page does.
const COUNT_EVENT_TASKS = `
  const done = arguments[arguments.length - 1];
  window.__events = { n: 0, tasks: 0 };
  let inTask = false;
  window.__KELVRA__.listen('preview-ready', () => {
    window.__events.n += 1;
    if (inTask) return;
    inTask = true;
    window.__events.tasks += 1;
    queueMicrotask(() => { inTask = false; });
  }).then(() => done(), (e) => done(String(e)));`;

// The page notes the time of the task after the frame that first shows the review.
const ARM_REVIEW_SHOWN = `
  window.__missingRoll = { shown: null };
  const check = () => {
    if (document.querySelector('#review-apply-button')) {
      requestAnimationFrame(() => setTimeout(() => { window.__missingRoll.shown = Date.now(); }, 0));
    } else {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);`;

function logText(home) {
  const dir = path.join(home, 'Kelvra', 'Logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
}

test('a roll of 100,000 missing photos leaves the page answering from the moment the review shows', async () => {
  const home = makeHome();
  // A drive that is not there: neither the folder nor any photo exists.
  const roll = path.join(home, 'Volumes', 'Archive', 'roll-0417');
  const photos = Array.from({ length: N }, (_, i) => path.join(roll, `frame-${String(i + 1).padStart(6, '0')}.jpg`));
  const manifest = writeManifest(path.join(home, 'batch', 'manifest.json'), { photos });
  const app = await startRecorded({ home, args: ['-m', manifest] });
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    await waitForElement(app, '#method-step', 600000);
    await toSingleLensForm(app);
    const apply = await findElement(app, 'button', `Apply to All ${N} Frames →`);
    assert.ok(apply, `a button "Apply to All ${N} Frames →"`);
    assert.equal(await app.driver.executeAsyncScript(COUNT_EVENT_TASKS), null);
    await app.driver.executeScript(ARM_REVIEW_SHOWN);
    await clickElement(app, apply);
    await until('the review to show', () => app.driver.executeScript('return window.__missingRoll.shown;'), 600000);

    // Calls to the page, one after another, until the back end has failed
    // every preview and the review's last line per photo is in the log, and
    // a few seconds after that.
    const lastLine = `[${N - 1}] ${path.basename(photos[N - 1])}: scanDate = NOT FOUND`;
    const waits = [];
    let settledAt = null;
    const deadline = Date.now() + 900000;
    for (;;) {
      const sent = Date.now();
      const ranAt = await app.driver.executeScript('return Date.now();');
      const back = Date.now();
      // Both clocks are the machine's: the wait is the time until the page
      // ran the call (its way back is WebDriver's, not the page's).
      waits.push({ at: sent, wait: Math.max(0, ranAt - sent), roundTrip: back - sent });
      if (settledAt === null) {
        const log = logText(home);
        if (log.includes(`Generated 0/${N} previews`) && log.includes(lastLine)) settledAt = Date.now();
      } else if (Date.now() - settledAt > 3000) {
        break;
      }
      assert.ok(Date.now() < deadline, 'the previews and the review\'s lines were done within 15 minutes');
      await new Promise((r) => setTimeout(r, 20));
    }
    const worst = waits.reduce((a, b) => (b.wait > a.wait ? b : a));
    console.log(`${waits.length} calls to the page; longest wait ${worst.wait} ms (round trip ${worst.roundTrip} ms),` +
      ` ${((worst.at - waits[0].at) / 1000).toFixed(1)} s after the review showed`);
    assert.ok(worst.wait <= WAIT_BOUND_MS,
      `a call to the page waited ${worst.wait} ms, ${((worst.at - waits[0].at) / 1000).toFixed(1)} s after the review showed`);

    // Every photo was announced to the page, in a few tasks rather than
    // one each, and the log has the back end's line for each one.
    const events = await app.driver.executeScript('return window.__events;');
    console.log(`${events.n} "preview-ready" events in ${events.tasks} tasks`);
    assert.equal(events.n, N);
    assert.ok(events.tasks <= N / 10, `${events.n} events came in ${events.tasks} tasks`);
    const failed = (logText(home).match(/\[Previews\] Preview failed for /g) ?? []).length;
    assert.equal(failed, N);
  } finally {
    await app.stop();
  }
});
