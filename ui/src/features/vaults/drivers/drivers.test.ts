import { request } from 'node:http';
/* eslint-disable no-restricted-imports -- the stand-ins are the project's local services, outside the page's source */
// @ts-expect-error: the stand-ins are plain JavaScript modules without types
import * as standIns from '../../../../../stand-ins/secret-stores/servers.mjs';
/* eslint-enable no-restricted-imports */
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { getDriver } from './index';

// Each driver against the loopback stand-in of its store, over real sockets:
// the page's http_request command is answered by a plain HTTP client here.

type Servers = Record<string, (opts: unknown) => Promise<Record<string, unknown>>>;
let S: Servers;
const sent: { method: string; url: string; headers: Record<string, string>; body?: string; options?: unknown }[] = [];

function httpRequest(args: Record<string, unknown>): Promise<unknown> {
  sent.push(args as (typeof sent)[number]);
  return new Promise((resolve, reject) => {
    const req = request(String(args.url), { method: String(args.method), headers: args.headers as Record<string, string> }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c: string) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body, isBase64: false }));
    });
    req.on('error', reject);
    if (typeof args.body === 'string') req.write(args.body);
    req.end();
  });
}

const answers: { status: number; body: string; isBase64?: boolean }[] = [];
beforeAll(async () => {
  S = standIns as unknown as Servers;
});
beforeEach(() => {
  sent.length = 0;
  answers.length = 0;
  window.__BREVANE__ = {
    shell: 'browser',
    invoke: (cmd: string, args?: Record<string, unknown>) =>
      cmd === 'http_request' ? (answers.length ? Promise.resolve(answers.shift()) : httpRequest(args ?? {})) : Promise.reject(new Error(cmd)),
    subscribe: () => () => {},
  };
  localStorage.removeItem('brevane-vault-endpoints');
});

// Each store's token or client secret is for its origin alone: every request
// of every driver asks the native client not to follow it elsewhere.
afterEach(() => {
  for (const r of sent) expect(r.options, `${r.method} ${r.url}`).toEqual({ verifySsl: true, sameOriginRedirects: true });
});

const closers: (() => Promise<void>)[] = [];
afterAll(async () => {
  for (const c of closers) await c();
});
async function start(name: string, opts: unknown) {
  const s = await S[name](opts);
  closers.push(s.close as () => Promise<void>);
  return s;
}

describe('HashiCorp Vault', () => {
  it('reads one KV v2 path with the token and builds the URL without doubled slashes', async () => {
    const hc = await start('startHashicorp', { token: 'hvs.T', mounts: { secret: { 'app/api': { KEY: 'v1', PORT: 8080 } } } });
    const d = getDriver('hashicorp')!;
    const values = await d.listSecrets({ address: `${String(hc.url)}/`, mount: '  ', path: '/app/api' }, 'hvs.T');
    expect(values).toEqual({ KEY: 'v1', PORT: 8080 });
    expect(sent[0].url).toBe(`${String(hc.url)}/v1/secret/data/app/api`);
    expect(sent[0].headers).toEqual({ 'X-Vault-Token': 'hvs.T' });
    expect(sent[0].options).toEqual({ verifySsl: true, sameOriginRedirects: true });
    await expect(d.listSecrets({ address: String(hc.url), path: 'app/api' }, 'wrong')).rejects.toThrow(
      'HashiCorp Vault request failed with status 403: {"errors":["permission denied"]}',
    );
  });

  it('checks the credential before the settings and sends nothing when either is missing', async () => {
    const d = getDriver('hashicorp')!;
    await expect(d.testConnection({}, null)).rejects.toThrow('HashiCorp Vault: a Vault token is required');
    await expect(d.testConnection({ path: 'p' }, 't')).rejects.toThrow("HashiCorp Vault: 'address' is required");
    await expect(d.testConnection({ address: 'http://127.0.0.1:1' }, 't')).rejects.toThrow("HashiCorp Vault: 'path' is required");
    expect(sent).toHaveLength(0);
  });
});

describe('answer checks shared by the drivers', () => {
  it.each([
    ['a long error body', { status: 403, body: 'x'.repeat(1000) }, `HashiCorp Vault request failed with status 403: ${'x'.repeat(300)}`],
    ['an empty error body', { status: 404, body: '' }, 'HashiCorp Vault request failed with status 404'],
    ['a Base64 body', { status: 200, body: 'aGVsbG8=', isBase64: true }, 'Vault request returned an empty or non-text body (status 200)'],
    ['an empty body', { status: 200, body: '' }, 'Vault request returned an empty or non-text body (status 200)'],
    ['a body that is not JSON', { status: 200, body: '{nope' }, 'Vault request returned invalid JSON (status 200)'],
  ])('%s fails with its message', async (_name, answer, message) => {
    answers.push(answer);
    await expect(getDriver('hashicorp')!.listSecrets({ address: 'http://h', path: 'p' }, 't')).rejects.toThrow(message);
  });

  it('an answer without the inner data object is an empty map', async () => {
    answers.push({ status: 200, body: '{"data":{}}' });
    expect(await getDriver('hashicorp')!.listSecrets({ address: 'http://h', path: 'p' }, 't')).toEqual({});
  });
});

describe('Infisical', () => {
  it('asks for one environment and folder with a bearer token', async () => {
    const inf = await start('startInfisical', { token: 'inf.T', secrets: { 'p1/dev/': [['A', '1'], ['B', '2'], ['A', '3']] } });
    const d = getDriver('infisical')!;
    expect(await d.listSecrets({ siteUrl: ` ${String(inf.url)}/ `, workspaceId: 'p1', environment: 'dev', secretPath: '  ' }, 'inf.T')).toEqual({ A: '3', B: '2' });
    expect(sent[0].url).toBe(`${String(inf.url)}/api/v3/secrets/raw?workspaceId=p1&environment=dev&secretPath=%2F`);
    await expect(d.testConnection({ siteUrl: String(inf.url), workspaceId: 'p1', environment: 'dev' }, 'bad')).rejects.toThrow(
      'Infisical request failed with status 401',
    );
    await expect(d.testConnection({ workspaceId: 'p1' }, 'inf.T')).rejects.toThrow("Infisical: 'environment' is required");
  });
});

describe('AWS Secrets Manager', () => {
  it('pages the names, reads each value and passes the signature check', async () => {
    const secrets: Record<string, unknown> = {};
    for (let i = 0; i < 250; i++) secrets[`s${String(i).padStart(3, '0')}`] = `v${i}`;
    secrets.s249 = { binary: 'AAEC' };
    const aws = await start('startAws', { region: 'eu-west-1', keys: { AKID: 'SECRET' }, secrets, pageSize: 100 });
    localStorage.setItem('brevane-vault-endpoints', JSON.stringify({ awsSecretsManager: String(aws.url) }));
    const d = getDriver('aws')!;
    const values = await d.listSecrets({ region: 'eu-west-1' }, JSON.stringify({ accessKeyId: 'AKID', secretAccessKey: 'SECRET', sessionToken: '' }));
    expect(Object.keys(values)).toHaveLength(250);
    expect(values.s000).toBe('v0');
    expect(values.s249).toBe('AAEC');
    const targets = sent.map((r) => r.headers['X-Amz-Target']);
    expect(targets.filter((t) => t === 'secretsmanager.ListSecrets')).toHaveLength(3);
    expect(targets.filter((t) => t === 'secretsmanager.GetSecretValue')).toHaveLength(250);
    expect(sent[0].headers['X-Amz-Security-Token']).toBeUndefined();

    const withToken = JSON.stringify({ accessKeyId: 'AKID', secretAccessKey: 'SECRET', sessionToken: 'TOK' });
    await d.testConnection({ region: 'eu-west-1' }, withToken);
    expect(sent.at(-1)!.headers.Authorization).toContain('SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;x-amz-target,');
    await expect(d.testConnection({ region: 'eu-west-1' }, JSON.stringify({ accessKeyId: 'AKID', secretAccessKey: 'WRONG' }))).rejects.toThrow(
      'AWS Secrets Manager ListSecrets failed with status 400: {"__type":"InvalidSignatureException"',
    );
    await expect(d.testConnection({ region: 'us-east-1' }, withToken)).rejects.toThrow('credential scope');
  });

  it('refuses bad settings and credentials before sending', async () => {
    const d = getDriver('aws')!;
    const cred = JSON.stringify({ accessKeyId: 'a', secretAccessKey: 'b' });
    await expect(d.testConnection({}, cred)).rejects.toThrow("AWS Secrets Manager: 'region' is required");
    await expect(d.testConnection({ region: 'evil.example.com/x' }, cred)).rejects.toThrow('is not a region name');
    await expect(d.testConnection({ region: 'us-east-1' }, null)).rejects.toThrow('AWS Secrets Manager: credentials are required');
    await expect(d.testConnection({ region: 'us-east-1' }, 'nope')).rejects.toThrow('credential must be JSON');
    await expect(d.testConnection({ region: 'us-east-1' }, '{"accessKeyId":"a"}')).rejects.toThrow("'accessKeyId' and 'secretAccessKey' are required");
    expect(sent).toHaveLength(0);
  });
});

describe('Azure Key Vault', () => {
  const scope = 'https://vault.azure.net/.default';
  const cred = JSON.stringify({ clientId: 'c1', clientSecret: 'cs' });

  it('gets a token, follows the next pages on the vault host and reads each value', async () => {
    const secrets: Record<string, string> = {};
    for (let i = 0; i < 5; i++) secrets[`k${i}`] = `v${i}`;
    const az = await S.startAzure({ tenant: 't1', clientId: 'c1', clientSecret: 'cs', scope, secrets, pageSize: 2 });
    closers.push(az.close as () => Promise<void>);
    const login = az.login as { url: string };
    const vault = az.vault as { url: string };
    localStorage.setItem('brevane-vault-endpoints', JSON.stringify({ azureLogin: login.url }));
    const d = getDriver('azure')!;
    expect(await d.listSecrets({ vaultUri: `${vault.url}/`, tenantId: 't1' }, cred)).toEqual(secrets);
    expect(sent[0].body).toBe(`grant_type=client_credentials&client_id=c1&client_secret=cs&scope=${encodeURIComponent(scope)}`);
    expect(sent.filter((r) => r.url.includes('/secrets?'))).toHaveLength(3);

    // A next page on another host would receive the bearer token: not followed.
    (az.state as { nextLinkBase: string | null }).nextLinkBase = vault.url.replace('127.0.0.1', 'localhost');
    sent.length = 0;
    await expect(d.testConnection({ vaultUri: vault.url, tenantId: 't1' }, cred)).rejects.toThrow('the next page is on another host');
    expect(sent.every((r) => !r.url.includes('localhost'))).toBe(true);

    await expect(d.testConnection({ vaultUri: vault.url, tenantId: 't1' }, JSON.stringify({ clientId: 'c1', clientSecret: 'x' }))).rejects.toThrow(
      'Azure AD token request failed with status 401',
    );
  });

  it('checks the vault address first, then the tenant and the credential', async () => {
    const d = getDriver('azure')!;
    await expect(d.testConnection({}, null)).rejects.toThrow("Azure Key Vault: 'vaultUri' is required");
    await expect(d.testConnection({ vaultUri: 'http://v' }, cred)).rejects.toThrow("Azure Key Vault: 'tenantId' is required");
    await expect(d.testConnection({ vaultUri: 'http://v', tenantId: 't' }, '{}')).rejects.toThrow("'clientId' and 'clientSecret' are required");
    answers.push({ status: 200, body: '{"token_type":"Bearer"}' });
    await expect(d.testConnection({ vaultUri: 'http://v', tenantId: 't' }, cred)).rejects.toThrow('Azure AD token request: no access_token in response');
  });

  it('has no driver for local vaults', () => {
    expect(getDriver('local')).toBeUndefined();
    expect(getDriver('toString')).toBeUndefined();
  });
});
