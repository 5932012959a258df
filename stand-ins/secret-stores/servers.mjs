// Loopback stand-ins of the four outside secret stores the vault drivers
// read. Each speaks the service's HTTP API for the calls the drivers make and
// checks what the service checks: the token header, the bearer token, the
// Signature Version 4 signature. Every server records the requests it saw.
import { createHash, createHmac } from 'node:crypto';
import { createServer } from 'node:http';

function listen(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://stand-in');
      requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body });
      const send = (status, value, type = 'application/json') => {
        const text = typeof value === 'string' ? value : JSON.stringify(value);
        res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(text) });
        res.end(text);
      };
      try {
        handler({ req, url, body, send });
      } catch (e) {
        send(500, { error: String(e) });
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ port, url: `http://127.0.0.1:${port}`, requests, close: () => new Promise((r) => server.close(() => r())) });
    }),
  );
}

/** HashiCorp Vault KV v2: GET /v1/<mount>/data/<path> with X-Vault-Token. */
export function startHashicorp({ token, mounts }) {
  return listen(({ req, url, send }) => {
    if (req.headers['x-vault-token'] !== token) return send(403, { errors: ['permission denied'] });
    const m = /^\/v1\/([^/]+)\/data\/(.+)$/.exec(url.pathname);
    const data = m && mounts[m[1]]?.[m[2]];
    if (!data) return send(404, { errors: [] });
    send(200, { request_id: 'r1', data: { data, metadata: { version: 1 } } });
  });
}

/** Infisical: GET /api/v3/secrets/raw?workspaceId&environment&secretPath with a bearer token. */
export function startInfisical({ token, secrets }) {
  return listen(({ req, url, send }) => {
    if (req.headers.authorization !== `Bearer ${token}`) return send(401, { message: 'Token missing' });
    if (url.pathname !== '/api/v3/secrets/raw') return send(404, { message: 'Not found' });
    const key = `${url.searchParams.get('workspaceId')}/${url.searchParams.get('environment')}${url.searchParams.get('secretPath')}`;
    const list = secrets[key];
    if (!list) return send(404, { message: `Folder not found: ${key}` });
    send(200, { secrets: list.map(([secretKey, secretValue]) => ({ secretKey, secretValue, type: 'shared' })) });
  });
}

const sha256 = (s) => createHash('sha256').update(s, 'utf8').digest('hex');
const hmac = (k, s) => createHmac('sha256', k).update(s, 'utf8').digest();

/** Checks an AWS Signature Version 4 Authorization header as the service does. */
export function verifySigV4({ method, path, headers, body, secrets, region, service, now = Date.now() }) {
  const auth = headers.authorization ?? '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return 'IncompleteSignatureException';
  const [, keyId, date, r, s, signedHeaders, signature] = m;
  const secret = secrets[keyId];
  if (!secret) return 'UnrecognizedClientException';
  if (r !== region || s !== service) return 'InvalidSignatureException: credential scope';
  const time = headers['x-amz-date'] ?? '';
  if (!/^\d{8}T\d{6}Z$/.test(time) || time.slice(0, 8) !== date) return 'IncompleteSignatureException: X-Amz-Date';
  const t = Date.UTC(+time.slice(0, 4), +time.slice(4, 6) - 1, +time.slice(6, 8), +time.slice(9, 11), +time.slice(11, 13), +time.slice(13, 15));
  if (Math.abs(now - t) > 15 * 60 * 1000) return 'InvalidSignatureException: Signature expired';
  const names = signedHeaders.split(';');
  if (!names.includes('host') || !names.includes('x-amz-date')) return 'InvalidSignatureException: host and x-amz-date must be signed';
  if (headers['x-amz-security-token'] !== undefined && !names.includes('x-amz-security-token'))
    return 'InvalidSignatureException: session token must be signed';
  const canonical = [
    method,
    path,
    '',
    names.map((n) => `${n}:${String(headers[n] ?? '').trim()}\n`).join(''),
    signedHeaders,
    sha256(body),
  ].join('\n');
  const toSign = ['AWS4-HMAC-SHA256', time, `${date}/${r}/${s}/aws4_request`, sha256(canonical)].join('\n');
  const key = hmac(hmac(hmac(hmac('AWS4' + secret, date), r), s), 'aws4_request');
  const expected = createHmac('sha256', key).update(toSign, 'utf8').digest('hex');
  return expected === signature ? null : 'InvalidSignatureException: The request signature we calculated does not match';
}

/** AWS Secrets Manager (JSON 1.1 protocol): ListSecrets with paging, GetSecretValue. */
export function startAws({ region, keys, secrets, pageSize = 100 }) {
  return listen(({ req, body, send }) => {
    const problem = verifySigV4({ method: req.method, path: '/', headers: req.headers, body, secrets: keys, region, service: 'secretsmanager' });
    if (problem) return send(problem.startsWith('Unrecognized') ? 403 : 400, { __type: problem.split(':')[0], message: problem }, 'application/x-amz-json-1.1');
    const params = JSON.parse(body || '{}');
    const target = req.headers['x-amz-target'];
    const names = Object.keys(secrets);
    if (target === 'secretsmanager.ListSecrets') {
      const start = params.NextToken ? Number(params.NextToken) : 0;
      const size = Math.min(params.MaxResults ?? 100, pageSize);
      const page = names.slice(start, start + size);
      const next = start + size < names.length ? String(start + size) : undefined;
      return send(200, { SecretList: page.map((Name) => ({ Name, ARN: `arn:aws:secretsmanager:${region}:0:secret:${Name}` })), ...(next ? { NextToken: next } : {}) });
    }
    if (target === 'secretsmanager.GetSecretValue') {
      const v = secrets[params.SecretId];
      if (v === undefined) return send(400, { __type: 'ResourceNotFoundException', message: "Secrets Manager can't find the specified secret." });
      return send(200, { Name: params.SecretId, ...(typeof v === 'string' ? { SecretString: v } : { SecretBinary: v.binary }) });
    }
    send(400, { __type: 'UnknownOperationException' });
  });
}

/**
 * Azure: the identity platform's client-credentials token endpoint and a key
 * vault that accepts only its tokens. `pageSize` splits the listing into pages
 * linked by nextLink; `nextLinkBase` lets a test point the link elsewhere.
 */
export async function startAzure({ tenant, clientId, clientSecret, scope, secrets, pageSize = 25 }) {
  const issued = new Set();
  const login = await listen(({ req, url, body, send }) => {
    if (req.method !== 'POST' || url.pathname !== `/${tenant}/oauth2/v2.0/token`) return send(404, { error: 'not_found' });
    const form = new URLSearchParams(body);
    if (form.get('grant_type') !== 'client_credentials') return send(400, { error: 'unsupported_grant_type' });
    if (form.get('client_id') !== clientId || form.get('client_secret') !== clientSecret) return send(401, { error: 'invalid_client' });
    if (form.get('scope') !== scope) return send(400, { error: 'invalid_scope' });
    const token = `at-${issued.size + 1}-${Math.random().toString(36).slice(2)}`;
    issued.add(token);
    send(200, { token_type: 'Bearer', expires_in: 3599, access_token: token });
  });
  const state = { nextLinkBase: null };
  const vault = await listen(({ req, url, send }) => {
    const auth = req.headers.authorization ?? '';
    if (!auth.startsWith('Bearer ') || !issued.has(auth.slice(7))) return send(401, { error: { code: 'Unauthorized' } });
    if (url.searchParams.get('api-version') !== '7.4') return send(400, { error: { code: 'BadParameter' } });
    const names = Object.keys(secrets);
    if (url.pathname === '/secrets') {
      const skip = Number(url.searchParams.get('$skiptoken') ?? 0);
      const page = names.slice(skip, skip + pageSize);
      const more = skip + pageSize < names.length;
      const base = state.nextLinkBase ?? vault.url;
      return send(200, {
        value: page.map((n) => ({ id: `${vault.url}/secrets/${n}`, attributes: { enabled: true } })),
        nextLink: more ? `${base}/secrets?api-version=7.4&$skiptoken=${skip + pageSize}` : null,
      });
    }
    const m = /^\/secrets\/([^/]+)$/.exec(url.pathname);
    const name = m && decodeURIComponent(m[1]);
    if (!name || !(name in secrets)) return send(404, { error: { code: 'SecretNotFound' } });
    send(200, { value: secrets[name], id: `${vault.url}/secrets/${name}/v1` });
  });
  return { login, vault, state, close: async () => (await login.close(), await vault.close()) };
}
