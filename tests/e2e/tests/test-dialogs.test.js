// Scripted native dialogs: an automated run with KELVRA_TEST_DIALOGS logs
// every dialog and answers it from the file, showing no window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, startApp } from '../lib/app.js';
import { scriptedDialogs } from '../lib/dialogs.js';

test('dialogs take their answers from the file in order and are logged', async () => {
  const home = makeHome();
  const dialogs = scriptedDialogs(home);
  dialogs.answer(true, false, '/tmp/with space/a#b.kvlenses', ['/tmp/a.jpg', '/tmp/b.jpg'], null);
  const app = await startApp({ home, env: dialogs.env });
  try {
    await app.ready();
    const ask = (message) => app.invoke('plugin:dialog|ask', { message, title: 'T', kind: 'warning' });
    assert.equal(await ask('first?'), true);
    assert.equal(await ask('second?'), false);
    assert.equal(await app.invoke('plugin:dialog|save', { options: { title: 'Save', defaultPath: 'Kelvra-Lenses' } }),
      '/tmp/with space/a#b.kvlenses');
    assert.deepEqual(await app.invoke('plugin:dialog|open', { options: { multiple: true } }),
      ['/tmp/a.jpg', '/tmp/b.jpg']);
    // A message takes no answer: the queued null still answers the next open.
    assert.equal(await app.invoke('plugin:dialog|message', { message: 'note' }), null);
    assert.equal(await app.invoke('plugin:dialog|open', { options: {} }), null);
    // Nothing left: an ask is declined, a file dialog cancelled.
    assert.equal(await ask('third?'), false);
    assert.equal(await app.invoke('plugin:dialog|save', { options: {} }), null);
    // Answers queued later are picked up by later dialogs.
    dialogs.answer(true);
    assert.equal(await ask('fourth?'), true);

    const calls = dialogs.calls();
    assert.deepEqual(calls.map((c) => c.dialog), ['ask', 'ask', 'save', 'open', 'message', 'open', 'ask', 'save', 'ask']);
    assert.deepEqual(calls[0].options, { message: 'first?', title: 'T', kind: 'warning' });
    assert.deepEqual(calls[2].options, { title: 'Save', defaultPath: 'Kelvra-Lenses' });
  } finally {
    await app.stop();
  }
});
