// The page works with the network unplugged, and nothing the app or its
// WebKit processes do reaches for an address off this machine.
//
// How: the whole chain (this probe, WebKitWebDriver, the app and WebKit's
// network and web processes) runs in a new network namespace that has only
// loopback, so no packet can leave whatever the code tries; and strace
// records every connect, sendto and sendmsg of the app's process tree, so an
// attempt to reach another address is seen even though it cannot succeed.
// The services the back end may call point at a closed loopback port (as for
// every app the tests start), so the only internet addresses allowed are 127.0.0.0/8 and ::1.
// Inside the page every address it refers to (elements, style sheets with
// their font faces, resource timing) must be the page's own scheme, the
// asset scheme or inline data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { e2eDir } from '../lib/app.js';

const canUnshare = spawnSync('unshare', ['-n', 'true']).status === 0
  && spawnSync('strace', ['-V']).status === 0;

function offLoopback(line) {
  const v4 = [...line.matchAll(/inet_addr\("([^"]+)"\)/g)].map((m) => m[1]);
  const v6 = [...line.matchAll(/inet_pton\(AF_INET6, "([^"]+)"/g)].map((m) => m[1]);
  return [...v4.filter((a) => !a.startsWith('127.')), ...v6.filter((a) => a !== '::1' && !a.startsWith('::ffff:127.'))];
}

test('no network: the batch loads from the bundle and no call leaves loopback', {
  skip: canUnshare ? false : 'needs root for unshare -n, and strace',
}, () => {
  const probe = path.join(e2eDir, 'lib', 'offline-probe.js');
  const run = spawnSync('unshare', ['-n', '--', 'sh', '-c', 'ip link set lo up && exec node "$0"', probe], {
    cwd: e2eDir, encoding: 'utf8', timeout: 600000,
  });
  const last = run.stdout.trim().split('\n').pop() || '';
  assert.equal(run.status, 0, `probe failed: ${run.stderr}\n${run.stdout}`);
  const r = JSON.parse(last);
  assert.equal(r.error, undefined, r.error);

  assert.equal(r.heading, 'How would you like to add metadata to your 3 photos?');
  assert.ok(r.images.length >= 3);
  for (const img of r.images) assert.ok(img.ok, `image not painted: ${img.src}`);
  assert.deepEqual(r.previews, [240, 240, 240], 'photos load through the asset scheme');
  const foreign = r.urls.filter((u) => !/^(kelvra:\/\/localhost\/|asset:\/\/localhost\/|data:)/.test(u));
  assert.deepEqual(foreign, [], 'the page refers only to its own files');
  assert.ok(r.urls.some((u) => /\.woff2?$/.test(u)), 'the bundled font is among them');
  assert.ok(r.fonts.includes('400') && r.fonts.includes('700'), `Lato faces loaded: ${r.fonts}`);
  assert.match(r.bodyFont, /^"?Lato"?,/);

  assert.equal(r.exitStatus, '0');
  assert.equal(r.lockLeft, false);
  assert.ok(r.traced > 0, 'strace saw the processes');
  // The driver's own loopback link shows that the trace holds internet
  // calls and that their addresses are read.
  assert.ok(r.inetCalls.some((l) => l.includes('inet_addr("127.0.0.1")')), r.inetCalls.join('\n'));
  assert.deepEqual(offLoopback('9 connect(5, {sa_family=AF_INET, sin_port=htons(443), sin_addr=inet_addr("192.0.2.1")}, 16)'),
    ['192.0.2.1']);
  const offending = r.inetCalls.filter((l) => offLoopback(l).length > 0);
  assert.deepEqual(offending, [], 'network calls to addresses off this machine');
});
