// A stand-in for the maker's web service on 127.0.0.1, for the end-to-end
// tests: the account, sync and update paths and installer downloads, the
// same protocol as the C++ stand-in in tests/support/fake_service.cpp. Every
// request is logged; a path can be given a canned answer.
//
//   const svc = await startService();
//   svc.addAccount('ann@example.com', 'secret123');
//   startApp({ env: { KELVRA_API_BASE: svc.base } });
//   ...
//   await svc.stop();
import crypto from 'node:crypto';
import http from 'node:http';

export async function startService() {
  const log = [];
  const canned = new Map();
  const accounts = new Map();
  const tokens = new Map();
  const files = new Map();
  const docs = new Map();
  let nextId = 1;
  let nextToken = 1;
  let serverVersion = 0;
  let updateReply = { success: true, update_available: false, latest: null };

  const json = (status, body) => ({ status, body: JSON.stringify(body), type: 'application/json' });

  const userJson = (email) => {
    const a = accounts.get(email);
    return { id: a.id, email, first_name: a.first, last_name: a.last };
  };
  const devicesJson = (email, current) =>
    accounts.get(email).devices.map((d) => ({ ...d, is_current: d.device_id === current }));

  function authEmail(req) {
    const h = req.headers.authorization ?? '';
    if (!h.startsWith('Bearer ')) return { reason: 'INVALID_TOKEN' };
    const t = tokens.get(h.slice(7));
    if (!t) return { reason: 'INVALID_TOKEN' };
    if (t.revoked) return { reason: t.revoked };
    return { email: t.email, token: h.slice(7), device: t.device };
  }

  function signIn(email, body, registered) {
    const acc = accounts.get(email);
    const device = body.device_id ?? '';
    const token = `tok-${nextToken++}`;
    tokens.set(token, { email, device, revoked: null });
    acc.devices = acc.devices.filter((d) => d.device_id !== device);
    acc.devices.push({
      device_id: device,
      device_name: body.device_name ?? '',
      platform: body.platform ?? '',
      products: [body.product ?? ''],
      app_version: body.app_version ?? '',
      activated_at: '2024-05-01T10:00:00Z',
      last_seen_at: '2024-05-02T10:00:00Z',
    });
    return json(200, {
      success: true,
      token,
      user: userJson(email),
      devices: devicesJson(email, device),
      registered,
      sync_version: serverVersion,
    });
  }

  function account(action, req, body) {
    if (action === 'login') {
      const acc = accounts.get(body.email ?? '');
      if (!acc || acc.password !== body.password) {
        return json(401, { success: false, message: 'Wrong e-mail or password', error_code: 'INVALID_CREDENTIALS' });
      }
      return signIn(body.email, body, false);
    }
    if (action === 'register') {
      if (accounts.has(body.email ?? '')) {
        return json(409, { success: false, message: 'This e-mail is taken', error_code: 'EMAIL_TAKEN' });
      }
      accounts.set(body.email ?? '', {
        id: nextId++,
        password: body.password ?? '',
        first: body.first_name ?? '',
        last: body.last_name ?? '',
        devices: [],
      });
      return signIn(body.email ?? '', body, true);
    }
    const who = authEmail(req);
    if (!who.email) return json(401, { success: false, message: 'Not signed in', error_code: who.reason });
    if (action === 'session') {
      return json(200, {
        success: true,
        user: userJson(who.email),
        devices: devicesJson(who.email, who.device),
        sync_version: serverVersion,
      });
    }
    if (action === 'logout') {
      tokens.get(who.token).revoked = 'TOKEN_REVOKED';
      return json(200, { success: true });
    }
    if (action === 'deactivate-device') {
      const acc = accounts.get(who.email);
      acc.devices = acc.devices.filter((d) => d.device_id !== body.device_id);
      for (const t of tokens.values()) if (t.device === body.device_id && !t.revoked) t.revoked = 'DEVICE_DEACTIVATED';
      return json(200, { success: true, devices: devicesJson(who.email, who.device) });
    }
    return json(404, { success: false, message: 'No such action' });
  }

  const docJson = (d) => ({
    collection: d.collection,
    doc_key: d.doc_key,
    payload: d.payload ?? null,
    version: d.version,
    deleted: d.deleted,
  });

  function sync(action, req, body) {
    const who = authEmail(req);
    if (!who.email) return json(401, { success: false, message: 'Not signed in', error_code: who.reason });
    if (action === 'pull') {
      const since = body.since_version ?? 0;
      const out = [...docs.values()].filter((d) => d.version > since).sort((a, b) => a.version - b.version);
      return json(200, { success: true, documents: out.map(docJson), server_version: serverVersion });
    }
    if (action === 'push') {
      const results = [];
      for (const e of body.documents ?? []) {
        const id = `${e.collection}/${e.doc_key}`;
        const have = docs.get(id);
        const hasBase = e.base_version !== null && e.base_version !== undefined;
        const accept = !have ? !hasBase || e.base_version === 0 : hasBase ? e.base_version === have.version : have.deleted;
        if (!accept) {
          results.push({
            collection: e.collection,
            doc_key: e.doc_key,
            status: 'conflict',
            version: have?.version ?? 0,
            server_document: have ? docJson(have) : null,
          });
          continue;
        }
        const version = ++serverVersion;
        const deleted = !!e.deleted;
        docs.set(id, {
          collection: e.collection,
          doc_key: e.doc_key,
          payload: deleted || e.payload === null ? null : e.payload,
          version,
          deleted,
        });
        results.push({ collection: e.collection, doc_key: e.doc_key, status: 'ok', version });
      }
      return json(200, { success: true, results, server_version: serverVersion });
    }
    return json(404, { success: false, message: 'No such action' });
  }

  function route(req, path, bodyText) {
    if (canned.has(path)) return canned.get(path);
    if (req.method === 'GET' && files.has(path)) return { status: 200, file: files.get(path) };
    if (req.method === 'GET' && path === '/api/updates/check') return json(200, updateReply);
    let body = {};
    if (req.method === 'POST') {
      try {
        body = JSON.parse(bodyText);
      } catch {
        return json(400, { success: false, message: 'Bad JSON' });
      }
    }
    if (req.method === 'POST' && path.startsWith('/api/account/sync/')) {
      return sync(path.slice('/api/account/sync/'.length), req, body);
    }
    if (req.method === 'POST' && path.startsWith('/api/account/')) {
      return account(path.slice('/api/account/'.length), req, body);
    }
    return json(404, { success: false, message: 'No such path' });
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const bodyText = Buffer.concat(chunks).toString('utf8');
      log.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body: bodyText });
      const a = route(req, url.pathname, bodyText);
      if (a.file) {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': a.file.length });
        res.end(a.file);
        return;
      }
      res.writeHead(a.status, { 'Content-Type': a.type ?? 'application/json', 'Content-Length': Buffer.byteLength(a.body) });
      res.end(a.body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;

  return {
    base,
    /** Every request so far: {method, path, query, headers, body}. */
    log,
    requestsTo: (path) => log.filter((r) => r.path === path),
    clearLog: () => log.splice(0),
    /** Every request to `path` gets this answer until cleared: {status, body (object or text)}. */
    setReply(path, { status = 200, body }) {
      canned.set(path, { status, body: typeof body === 'string' ? body : JSON.stringify(body), type: 'application/json' });
    },
    clearReply: (path) => canned.delete(path),
    addAccount(email, password, first = 'Ada', last = 'Lovelace') {
      accounts.set(email, { id: nextId++, password, first, last, devices: [] });
    },
    /** Another device of the account, as if it had signed in elsewhere. */
    addDevice(email, device) {
      accounts.get(email).devices.push(device);
    },
    /** A token for `deviceId`, as a sign-in on that device would have made. */
    issueToken(email, deviceId) {
      const token = `tok-${nextToken++}`;
      tokens.set(token, { email, device: deviceId, revoked: null });
      return token;
    },
    /** Ends a session on the service's side: its next use is refused with `reason`. */
    revokeToken(token, reason = 'TOKEN_REVOKED') {
      tokens.get(token).revoked = reason;
    },
    setUpdateReply(body) {
      updateReply = body;
    },
    /** Serves `bytes` at `path`; returns their SHA-256 in hex. */
    addFile(path, bytes) {
      files.set(path, bytes);
      return crypto.createHash('sha256').update(bytes).digest('hex');
    },
    putDoc(collection, docKey, payload, deleted = false) {
      const version = ++serverVersion;
      docs.set(`${collection}/${docKey}`, { collection, doc_key: docKey, payload: deleted ? null : payload, version, deleted });
      return version;
    },
    docs,
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
