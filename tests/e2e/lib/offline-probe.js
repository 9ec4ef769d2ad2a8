// Run inside a network namespace that has only loopback (see
// tests/page-offline.test.js): starts the app on a small batch with every
// network call of the app and its WebKit processes traced, looks at what the
// page loaded, cancels, and prints one JSON line with what it found.
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { appBinary, makeHome, startApp } from './app.js';
import { makeJpegs, textOf, until, writeManifest } from './batch.js';

const home = makeHome();
const dir = path.join(home, 'batch');
const photos = makeJpegs(dir, 3);
const lock = path.join(dir, 'manifest.json.lock');
const manifest = writeManifest(path.join(dir, 'manifest.json'), { photos, lockFile: lock });
const trace = path.join(home, 'network-calls.txt');
const statusFile = path.join(home, 'exit-status');
const wrapper = path.join(home, 'traced-app');
// -f follows the network and web processes that WebKit starts.
fs.writeFileSync(wrapper, `#!/bin/sh
strace -f -qq -e trace=connect,sendto,sendmsg -o "${trace}" "${appBinary}" "$@"
echo $? > "${statusFile}"
`);
fs.chmodSync(wrapper, 0o755);

const result = {};
const app = await startApp({ home, binary: wrapper, args: ['-m', manifest] });
try {
  await app.ready(120000);
  await until('the workflow step', () => app.driver.executeScript('return !!document.getElementById("method-step")'),
    120000);
  result.heading = await textOf(app, '#method-step-header p');
  // Shown images must have loaded from the bundle.
  result.images = await app.driver.executeScript(
    "return [...document.images].map((i) => ({ src: i.currentSrc || i.src, ok: i.complete && i.naturalWidth > 0 }));");
  result.previews = await app.run(`
    const [paths] = arguments;
    Promise.all(paths.map((p) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve(0);
      img.src = window.__KELVRA__.convertFileSrc(p);
    }))).then(done);`, photos);
  // Every address the document refers to: elements, style sheets (with
  // their font faces and imports) and the resource timing entries.
  result.urls = await app.driver.executeScript(`
    const urls = new Set([location.href]);
    for (const el of document.querySelectorAll('[src], link[href]')) urls.add(el.src || el.href);
    const walk = (rules) => {
      for (const r of rules) {
        if (r.href) urls.add(new URL(r.href, document.baseURI).href);
        for (const m of (r.cssText || '').matchAll(/url\\(\\s*['"]?([^'")]+)['"]?\\s*\\)/g)) {
          urls.add(new URL(m[1], r.parentStyleSheet?.href || document.baseURI).href);
        }
        if (r.styleSheet) walk(r.styleSheet.cssRules);
        if (r.cssRules) walk(r.cssRules);
      }
    };
    for (const sheet of document.styleSheets) { if (sheet.href) urls.add(sheet.href); walk(sheet.cssRules); }
    for (const e of performance.getEntriesByType('resource')) urls.add(e.name);
    return [...urls];`);
  result.fonts = await app.run(`
    document.fonts.ready.then(() => done([...document.fonts]
      .filter((f) => f.family.replaceAll('"', '') === 'Lato' && f.status === 'loaded').map((f) => f.weight)));`);
  result.bodyFont = await app.driver.executeScript('return getComputedStyle(document.body).fontFamily;');
  await app.screenshot('page-offline-batch');
  await app.driver.findElement(By.css('#header-cancel-button')).click().catch(() => {});
  result.exitStatus = await until('the app to exit', () => {
    const s = fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim();
    return s || null;
  }, 60000);
  result.lockLeft = fs.existsSync(lock);
} catch (e) {
  result.error = String(e && e.stack ? e.stack : e);
} finally {
  await app.stop();
}
const calls = fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8').split('\n') : [];
result.traced = calls.filter((l) => l.trim() !== '').length;
result.inetCalls = calls.filter((l) => /AF_INET6?\b/.test(l));
process.stdout.write(`${JSON.stringify(result)}\n`);
