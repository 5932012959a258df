import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeError, type BrevaneBridge } from '@/platform/bridge';
import { SECRET_REFUSED } from '@/platform/browserShell';
import { buildTab } from '@/stores/requestTabs/model';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { cancelSend, executeRequest, resolveRequest, type TreeNode } from './pipeline';
import { configureSendSteps, sendSteps } from './steps';
import { afterShownSettled, RECORD_AFTER_VIEW_CHARS } from './afterShown';
import { describeSendError } from './describeSendError';

const original = { ...sendSteps };
let calls: { cmd: string; args: Record<string, unknown> }[] = [];
let answer: (args: Record<string, unknown>) => Promise<unknown>;

beforeEach(() => {
  calls = [];
  answer = async () => ({ status: 200, headers: { 'content-type': 'text/plain' }, body: 'ok', elapsedMs: 3, size: 2 });
  window.__BREVANE__ = {
    shell: 'desktop',
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      return cmd === 'http_request' ? answer(args) : null;
    }),
    subscribe: () => () => {},
  } as unknown as BrevaneBridge;
});
afterEach(() => {
  delete window.__BREVANE__;
  configureSendSteps(original);
});

const resolve = (tab: ReturnType<typeof buildTab>, vars: Record<string, string> = {}, getNode = (_: string) => null as TreeNode | null) =>
  resolveRequest({ tab, baseVars: vars, activeWorkspaceId: null, getNode, onScriptLog: vi.fn() });

describe('resolving a request', () => {
  it('builds the URL from path and query rows only', async () => {
    const tab = buildTab({
      url: '{{base}}/users/:id/:other?x=1',
      queryParams: [newKeyValueRow({ key: 'a', value: '1' }), newKeyValueRow({ key: 'b', value: '2', enabled: false }), newKeyValueRow({ key: 'q', value: 'a b%2Fc' })],
      pathParams: [newKeyValueRow({ key: 'id', value: '7' }), newKeyValueRow({ key: 'other', value: 'z', enabled: false })],
    });
    expect((await resolve(tab, { base: 'http://h:8080' })).url).toBe('http://h:8080/users/7/:other?a=1&q=a%20b%2Fc');
    const raw = await resolve({ ...tab, settings: { encodeUrl: false } });
    expect(raw.url).toBe('{{base}}/users/7/:other?a=1&q=a b%2Fc');
  });

  it('finishes the default headers, keeps typed content type and replaces authorization', async () => {
    const tab = buildTab({
      url: 'http://h:8080/x',
      bodyType: 'raw',
      body: '  {"a":1}\n ',
      authType: 'bearer',
      authBearerToken: ' {{tok}} ',
    });
    tab.headers.push(newKeyValueRow({ key: 'content-type', value: 'text/plain' }), newKeyValueRow({ key: 'authorization', value: 'old' }));
    const r = await resolve(tab, { tok: 'T' });
    expect(r.headers).toEqual({
      'User-Agent': 'Brevane/1.0',
      Host: 'h:8080',
      Accept: '*/*',
      'Accept-Encoding': 'gzip, deflate, br',
      Connection: 'keep-alive',
      'content-type': 'text/plain',
      Authorization: 'Bearer T',
    });
    expect(r.body).toBe('{"a":1}');
  });

  it.each([
    ['raw json', { bodyType: 'raw', body: ' [1] ' }, '[1]', 'application/json'],
    ['blank raw', { bodyType: 'raw', body: '   ' }, undefined, undefined],
    ['raw xml', { bodyType: 'raw', rawContentType: 'xml', body: '<a/>' }, '<a/>', 'application/xml'],
    ['urlencoded', { bodyType: 'x-www-form-urlencoded', bodyUrlEncoded: [newKeyValueRow({ key: 'a b', value: "x&y'" })] }, "a%20b=x%26y'", 'application/x-www-form-urlencoded'],
    ['binary sends nothing', { bodyType: 'binary', body: 'x' }, undefined, undefined],
    ['graphql with bad variables', { kind: 'graphql', body: ' { me } ', meta: { graphqlVariables: '{bad' } }, '{"query":"{ me }"}', 'application/json'],
  ])('%s body', async (_n, fields, body, contentType) => {
    const r = await resolve(buildTab({ url: 'http://h/', ...(fields as object) }));
    expect(r.body).toBe(body);
    expect(r.headers['Content-Type']).toBe(contentType);
  });

  it('gives basic auth the Base64 of UTF-8 and leaves blank bearer out', async () => {
    const basic = await resolve(buildTab({ url: 'http://h/', authType: 'basic', authBasicUsername: 'é', authBasicPassword: '' }));
    expect(basic.headers.Authorization).toBe('Basic ' + btoa('\xc3\xa9:'));
    const bearer = await resolve(buildTab({ url: 'http://h/', authType: 'bearer', authBearerToken: '   ' }));
    expect(bearer.headers.Authorization).toBeUndefined();
  });

  it.each([
    ['leaves the body alone', (r: { body?: unknown }) => r.body, 'parts'],
    ['sets a new body', () => 'replaced', 'replaced'],
  ])('sends form parts with their files when a pre-request script %s, and its text when it changed the body', async (_n, bodyOf, sent) => {
    configureSendSteps({ runPreRequestScript: async (_s, request) => ({ ...request, headers: { ...request.headers, 'X-S': '1' }, body: bodyOf(request) as string }) });
    const tab = buildTab({
      method: 'POST',
      url: 'http://h/up',
      bodyType: 'form-data',
      bodyFormData: [newKeyValueRow({ key: 'a', value: '1' }), newKeyValueRow({ key: 'doc', type: 'file', filePath: '/tmp/doc.pdf' })],
      preRequestScript: 'x',
    });
    const r = await resolve(tab);
    expect(r.headers['X-S']).toBe('1');
    if (sent === 'parts') {
      expect(r.body).toBeUndefined();
      expect(r.formData).toEqual([
        { key: 'a', type: 'text', value: '1' },
        { key: 'doc', type: 'file', filePath: '/tmp/doc.pdf' },
      ]);
    } else {
      expect(r.formData).toBeUndefined();
      expect(r.body).toBe(sent);
    }
  });

  it('adds the gRPC path before the scripts see the URL', async () => {
    const log = vi.fn();
    configureSendSteps({ runPreRequestScript: async (_s, request) => { log(request.url); return request; } });
    const tab = buildTab({ kind: 'grpc', url: 'http://h/', preRequestScript: 'x', meta: { grpcSelectedService: 'pkg.Svc', grpcSelectedMethod: 'Get' } });
    const r = await resolve(tab);
    expect(r.url).toBe('http://h/pkg.Svc/Get');
    expect(r.headers['Content-Type']).toBe('application/grpc-web+json');
    expect(log).toHaveBeenCalledWith('http://h/pkg.Svc/Get');
  });
});

describe('a gRPC call', () => {
  it('posts one framed message to the package-qualified method and shows the answer frames', async () => {
    const sent = vi.fn(async () => {});
    configureSendSteps({ recordSentRequest: sent });
    const answerFrames = new Uint8Array([0, 0, 0, 0, 10, ...new TextEncoder().encode('{"id":"7"}'), 0x80, 0, 0, 0, 14, ...new TextEncoder().encode('grpc-status: 0')]);
    answer = async () => ({ status: 200, headers: { 'content-type': 'application/grpc-web+json' }, body: btoa(String.fromCharCode(...answerFrames)), isBase64: true, elapsedMs: 2, size: answerFrames.length });
    const tab = buildTab({
      kind: 'grpc',
      url: 'http://h/',
      meta: { grpcProtoContent: 'package shop;\nservice Orders { rpc Get (GetReq) returns (Order); }', grpcSelectedService: 'Orders', grpcSelectedMethod: 'Get', grpcRequestBody: ' {"id":"{{id}}"} ' },
    });
    const result = await executeRequest({ tab, baseVars: { id: '7' }, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    await afterShownSettled();
    const call = calls.find((c) => c.cmd === 'http_request')!;
    expect(call.args.url).toBe('http://h/shop.Orders/Get');
    expect(call.args.method).toBe('POST');
    expect((call.args.headers as Record<string, string>)['Content-Type']).toBe('application/grpc-web+json');
    expect(call.args.body).toBe(btoa('\u0000\u0000\u0000\u0000\u000a{"id":"7"}'));
    expect(call.args.options).toMatchObject({ bodyBase64: true });
    expect(result.response.body).toBe('{"id":"7"}');
    expect(result.response.headers['grpc-status']).toBe('0');
    // History keeps the message and the answer as shown, not the frames.
    expect(sent).toHaveBeenCalledWith(expect.objectContaining({ protocol: 'grpc', request: expect.objectContaining({ body: '{"id":"7"}' }), response: expect.objectContaining({ body: '{"id":"7"}' }) }));
  });
});

describe('the order of a send', () => {
  it('runs global, folder and request scripts around one native call, then history', async () => {
    const order: string[] = [];
    const nodes: Record<string, TreeNode> = {
      col: { id: 'col', name: 'C', type: 'folder', parentId: null, scripts: [{ scriptType: 'global', content: 'g' }, { scriptType: 'pre_request', content: 'cpre' }, { scriptType: 'post_response', content: 'cpost' }] },
      f: { id: 'f', name: 'F', type: 'folder', parentId: 'col', scripts: [{ scriptType: 'pre_request', content: 'fpre' }, { scriptType: 'post_response', content: 'fpost' }] },
      r: { id: 'r', name: 'R', type: 'request', parentId: 'f' },
    };
    configureSendSteps({
      reloadVaultValues: async () => (order.push('vault'), { 'vault:k': 'V' }),
      runGlobalScript: async (s) => (order.push(s), { g: 1 }),
      runPreRequestScript: async (s, request, _l, global) => (order.push(`${s}:${global.g}`), { ...request, headers: { ...request.headers, [s]: '1' } }),
      runPostResponseScript: async (s, _r, response, _l, global) => {
        order.push(s);
        return { modifiedResponse: { status: response.status, headers: response.headers, body: response.body + '+' + s }, testResults: [{ name: s, passed: true }], global };
      },
      recordSentRequest: async (rec) => void order.push(`history:${rec.response.body}`),
    });
    answer = async () => (order.push('http'), { status: 200, headers: {}, body: 'b', elapsedMs: 1, size: 1 });
    const tab = buildTab({ url: 'http://h/{{vault:k}}', collectionId: 'r', preRequestScript: 'rpre', postResponseScript: 'rpost' });
    const result = await executeRequest({ tab, baseVars: {}, workspaceId: 'w', accountId: null, getNode: (id) => nodes[id], onScriptLog: vi.fn() });
    await afterShownSettled();
    expect(order).toEqual(['vault', 'g', 'cpre:1', 'fpre:1', 'rpre:1', 'http', 'rpost', 'fpost', 'cpost', 'history:b']);
    expect(result.response.body).toBe('b+rpost+fpost+cpost');
    expect(result.testResults?.map((t) => t.name)).toEqual(['rpost', 'fpost', 'cpost']);
    const call = calls.find((c) => c.cmd === 'http_request')!;
    expect(call.args.url).toBe('http://h/V');
    expect(call.args.headers).toMatchObject({ cpre: '1', fpre: '1', rpre: '1' });
    expect(call.args.options).toMatchObject({ verifySsl: true, accountId: null, requestId: expect.any(String) });
  });

  it('answers a large answer before its history record is made, and masks its body once; a small one is recorded at once', async () => {
    const sent = vi.fn(async () => {});
    configureSendSteps({ recordSentRequest: sent });
    const body = 'x'.repeat(RECORD_AFTER_VIEW_CHARS) + ' abc-s3cret';
    answer = async () => ({ status: 200, headers: {}, body, elapsedMs: 1, size: body.length });
    const replace = vi.spyOn(String.prototype, 'replace');
    const result = await executeRequest({ tab: buildTab({ url: 'http://h/{{k}}' }), baseVars: { k: 'abc-s3cret' }, secretNames: ['k'], workspaceId: 'w', accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    expect(result.response.body).toBe(body);
    expect(sent).not.toHaveBeenCalled();
    await afterShownSettled();
    expect(sent).toHaveBeenCalledWith(expect.objectContaining({ response: expect.objectContaining({ body: 'x'.repeat(RECORD_AFTER_VIEW_CHARS) + ' [REDACTED]' }) }));
    expect(replace.mock.contexts.filter((c) => String(c) === body)).toHaveLength(1);

    answer = async () => ({ status: 200, headers: {}, body: 'small', elapsedMs: 1, size: 5 });
    await executeRequest({ tab: buildTab({ url: 'http://h/' }), baseVars: {}, workspaceId: 'w', accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    expect(sent).toHaveBeenLastCalledWith(expect.objectContaining({ response: expect.objectContaining({ body: 'small' }) }));
  });

  it('keeps auth secrets out of history', async () => {
    const sent = vi.fn(async () => {});
    configureSendSteps({ recordSentRequest: sent });
    const tab = buildTab({ url: 'http://h/', authType: 'bearer', authBearerToken: 'secret-token' });
    await executeRequest({ tab, baseVars: {}, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    await afterShownSettled();
    const rec = (sent.mock.calls[0] as unknown[])[0] as { request: { headers: Record<string, string> } };
    expect(rec.request.headers.Authorization).toBe('[REDACTED]');
    expect(JSON.stringify(rec)).not.toContain('secret-token');
  });

  // Each kind of secret, used where it shows in the request and echoed back
  // by the server: history gets none of them in the clear.
  const kinds: [string, Partial<Parameters<typeof buildTab>[0]>, Record<string, string>, string[], string][] = [
    ['a secret environment variable in the URL', { url: 'http://h/{{key}}?k={{key}}' }, { key: 'env-s3cret' }, ['key'], 'env-s3cret'],
    ['a vault value in a header', { url: 'http://h/', headers: [newKeyValueRow({ key: 'X-Trace', value: 'id-{{vault:tok}}' })] }, {}, [], 'vault-s3cret'],
    ['a bearer token from a variable', { url: 'http://h/', authType: 'bearer', authBearerToken: '{{t}}' }, { t: 'bearer-s3cret' }, [], 'bearer-s3cret'],
    ['a basic password', { url: 'http://h/', authType: 'basic', authBasicUsername: 'ann', authBasicPassword: 'basic-s3cret' }, {}, [], 'basic-s3cret'],
    ['a secret variable in a raw body, with characters a URL encodes', { url: 'http://h/?q={{p}}', bodyType: 'raw', body: '{"p":"{{p}}"}' }, { p: 'a b/c&d' }, ['p'], 'a b/c&d'],
    ['an OAuth 2.0 token', { url: 'http://h/', authType: 'oauth2', authOAuth2ProfileId: 'prof' }, {}, [], 'oauth-s3cret'],
  ];
  it.each(kinds)('keeps %s out of history', async (_name, fields, baseVars, secretNames, secret) => {
    const sent = vi.fn(async () => {});
    configureSendSteps({
      recordSentRequest: sent,
      reloadVaultValues: async () => ({ 'vault:tok': 'vault-s3cret' }),
      resolveOAuth2Header: async () => 'Bearer oauth-s3cret',
    });
    answer = async (args) => ({ status: 200, headers: { 'x-echo': JSON.stringify(args) }, body: `you sent ${JSON.stringify(args)}`, elapsedMs: 1, size: 1 });
    const tab = buildTab(fields);
    await executeRequest({ tab, baseVars, secretNames, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    await afterShownSettled();
    const rec = JSON.stringify(sent.mock.calls[0]);
    expect(rec).toContain('[REDACTED]');
    for (const form of [secret, encodeURIComponent(secret), JSON.stringify(secret).slice(1, -1)]) expect(rec).not.toContain(form);
  });

  it('masks a token a refresh brought after a 401, and the error of a failed send', async () => {
    const sent = vi.fn(async () => {});
    const failed = vi.fn(async () => {});
    configureSendSteps({
      recordSentRequest: sent,
      recordFailedRequest: failed,
      resolveOAuth2Header: async () => 'Bearer first-token',
      refreshOAuth2Header: async () => 'Bearer fresh-token',
    });
    answer = async (args) => {
      const auth = (args.headers as Record<string, string>).Authorization;
      return auth === 'Bearer first-token' ? { status: 401, headers: {}, body: '', elapsedMs: 1, size: 0 } : { status: 200, headers: {}, body: `hello ${auth}`, elapsedMs: 1, size: 5 };
    };
    const tab = buildTab({ url: 'http://h/', authType: 'oauth2', authOAuth2ProfileId: 'prof' });
    const result = await executeRequest({ tab, baseVars: {}, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    await afterShownSettled();
    expect(result.response.body).toBe('hello Bearer fresh-token');
    expect(JSON.stringify(sent.mock.calls)).not.toMatch(/first-token|fresh-token/);

    answer = async () => Promise.reject('refused: key=abc-s3cret');
    await executeRequest({ tab: buildTab({ url: 'http://h/{{k}}' }), baseVars: { k: 'abc-s3cret' }, secretNames: ['k'], workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn() });
    await afterShownSettled();
    const rec = JSON.stringify(failed.mock.calls[0]);
    expect(rec).toContain('http://h/[REDACTED]');
    expect(rec).not.toContain('abc-s3cret');
  });

  it('cancels its own send only, also while scripts run, and records the failure', async () => {
    const failed = vi.fn(async () => {});
    let release!: () => void;
    configureSendSteps({
      recordFailedRequest: failed,
      runPreRequestScript: (_s, request, _l, _g, _c, opts) =>
        new Promise((res, rej) => {
          release = () => res(request);
          opts.signal?.addEventListener('abort', () => rej(new Error('Request cancelled')));
        }),
    });
    const tab = buildTab({ url: 'http://h/', preRequestScript: 'slow' });
    const a = executeRequest({ tab, baseVars: {}, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn(), requestId: 'A' });
    const b = executeRequest({ tab, baseVars: {}, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn(), requestId: 'B' });
    await new Promise((r) => setTimeout(r, 0));
    const releaseB = release;
    cancelSend('A');
    releaseB();
    const [ra, rb] = await Promise.all([a, b]);
    expect(ra.error).toBe('Request error to http://h/: Request cancelled');
    expect(ra.resolved).toBeNull();
    expect(rb.response.status).toBe(200);
    expect(calls.filter((c) => c.cmd === 'cancel_http_request').map((c) => c.args)).toEqual([{ requestId: 'A' }]);

    answer = () => new Promise(() => {});
    configureSendSteps({ runPreRequestScript: original.runPreRequestScript });
    const c = executeRequest({ tab: buildTab({ url: 'http://h/' }), baseVars: {}, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn(), requestId: 'C' });
    await new Promise((r) => setTimeout(r, 0));
    cancelSend('C');
    expect((await c).error).toBe('Request error to http://h/: Request cancelled');
    await afterShownSettled();
    expect(failed).toHaveBeenCalledWith(expect.objectContaining({ error: 'Request error to http://h/: Request cancelled' }));
  });
});

describe('send error messages', () => {
  const u = 'http://h/';
  it.each([
    ['error sending request for url (http://h/): connection refused', `Failed to connect to ${u}. Server unreachable or not responding (connection refused).`],
    ['tcp connect error: Connection refused (os error 111)', `Failed to connect to ${u}. Server unreachable or not responding (connection refused).`],
    ['Connection reset by peer', `Connection to ${u} was reset by the server.`],
    ['operation timed out', `Request to ${u} timed out. Server did not respond in time.`],
    ['dns error: failed to lookup', `Could not resolve server for ${u}. Check the address (DNS error).`],
    ['invalid peer certificate', `Security error connecting to ${u}. invalid peer certificate`],
    ['error sending request for url (http://h/): connection closed\nbefore message completed', `Failed to send request to ${u}. connection closed\nbefore message completed`],
    ['error sending request', `Failed to send request to ${u}.`],
    ['Request cancelled', `Request error to ${u}: Request cancelled`],
    ['', `Failed to send request to ${u}.`],
  ])('%j', (text, shown) => expect(describeSendError(text, u)).toBe(shown));

  it('shows a refusal by the program itself as the program\'s, not as the server\'s answer', () => {
    expect(describeSendError(new BridgeError(SECRET_REFUSED), u)).toBe(SECRET_REFUSED);
    expect(SECRET_REFUSED).not.toContain(u);
  });
});
