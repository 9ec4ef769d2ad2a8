// The page is served with a Content-Security-Policy, a second wall should an
// outside text ever slip into the page as markup: no inline script runs, no
// eval, and the page connects to nothing but the app's own schemes. The
// screens themselves work under it (the rest of the suite runs with it).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startApp } from '../lib/app.js';

const POLICY = "default-src 'none'; script-src kelvra:; style-src kelvra:; font-src kelvra:; "
  + "img-src kelvra: asset: data:; connect-src kelvra: asset:; base-uri 'none'; form-action 'none'; "
  + "frame-ancestors 'none'";

describe('the page policy', () => {
  let app;
  let server;
  let requests = 0;

  before(async () => {
    server = http.createServer((req, res) => {
      requests += 1;
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.end('<p>loopback page</p>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    app = await startApp();
    await app.ready();
  });
  after(async () => {
    if (app) await app.stop();
    if (server) server.close();
  });

  test('the document carries the policy', async () => {
    const got = await app.run(`fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')));`);
    assert.equal(got, POLICY);
  });

  test('an inline script, eval and a fetch to a loopback server are refused', async () => {
    const url = `http://127.0.0.1:${server.address().port}/`;
    const got = await app.run(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      let evalResult;
      try { evalResult = String(eval('6 * 7')); } catch (e) { evalResult = e.name; }
      let functionResult;
      try { functionResult = String(new Function('return 6 * 7')()); } catch (e) { functionResult = e.name; }
      fetch(arguments[0]).then((r) => 'answered ' + r.status, (e) => e.name).then((fetchResult) => {
        setTimeout(() => done({ inline: window.__inlineRan === true, evalResult, functionResult, fetchResult,
          violations }), 100);
      });
    `, url);
    assert.equal(got.inline, false, 'the inline script did not run');
    assert.equal(got.evalResult, 'EvalError');
    assert.equal(got.functionResult, 'EvalError');
    assert.equal(got.fetchResult, 'TypeError');
    assert.equal(requests, 0, 'the loopback server saw no request');
    assert.ok(got.violations.includes('script-src'), JSON.stringify(got.violations));
    assert.ok(got.violations.includes('connect-src'), JSON.stringify(got.violations));
    // The bridge still answers.
    assert.equal(typeof await app.invoke('get_app_version'), 'string');
  });
});
