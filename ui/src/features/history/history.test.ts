import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { useHistoryStore } from '@/stores/useHistoryStore';
import { initHistory, loadWorkspaceHistory, recordFailedRequest, recordHistory, recordSentRequest } from '@/features/history';
import { historyRowToEntry, maskSend } from './model/historyEntries';
import type { HistoryRow } from './api';
import { openEntry } from './components/HistorySidebarPanel';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useNotificationStore } from '@/stores/useNotificationStore';

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;
function bridge(handler: Handler) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => handler(cmd, args));
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
  return invoke;
}

beforeEach(() => {
  initHistory();
  useHistoryStore.getState().clearHistory();
});
afterEach(() => {
  delete window.__BREVANE__;
  vi.restoreAllMocks();
});

const row = (over: Partial<HistoryRow>): HistoryRow => ({
  id: 'r',
  workspace_id: 'w',
  protocol: 'http',
  method: 'GET',
  url: 'http://127.0.0.1/',
  body: null,
  status: null,
  response_body: null,
  elapsed_ms: null,
  response_size: null,
  error: null,
  created_at: 7,
  request_headers: [],
  response_headers: [],
  ...over,
});

describe('historyRowToEntry', () => {
  it.each([
    ['a plain response', row({ status: 200, response_body: 'ok', elapsed_ms: 5, response_size: 2 }), { status: 200, body: 'ok', elapsed_ms: 5, size: 2 }],
    ['a failed send shows its error as the body', row({ status: 0, error: 'connect failed' }), { status: 0, body: 'connect failed', error: 'connect failed', elapsed_ms: 0, size: 0 }],
    ['nothing stored', row({}), { status: 0, body: '', elapsed_ms: 0, size: 0 }],
  ])('%s', (_name, r, want) => {
    const e = historyRowToEntry(r);
    expect(e.id).toBe('r');
    expect(e.timestamp).toBe(7);
    expect(e.response).toEqual({ headers: {}, ...want });
    expect('body' in e.request).toBe(false);
  });

  it('repeated header names keep the last value', () => {
    const h = (key: string, value: string) => ({ id: key + value, history_id: 'r', key, value });
    const e = historyRowToEntry(row({ body: '', response_headers: [h('a', '1'), h('b', '2'), h('a', '3')] }));
    expect(e.response.headers).toEqual({ a: '3', b: '2' });
    expect(e.request.body).toBe('');
  });
});

describe('useHistoryStore', () => {
  it('keeps the 500 newest entries, newest first', () => {
    const add = useHistoryStore.getState().addEntry;
    let last = '';
    for (let i = 0; i < 501; i++)
      last = add({ request: { method: 'GET', url: `u${i}`, headers: {} }, response: { status: 200, headers: {}, body: '', elapsed_ms: 1, size: 0 } });
    const { entries, getRecent } = useHistoryStore.getState();
    expect(entries).toHaveLength(500);
    expect(entries[0]?.id).toBe(last);
    expect(entries[0]?.request.url).toBe('u500');
    expect(entries.at(-1)?.request.url).toBe('u1');
    expect(getRecent()).toHaveLength(50);
    expect(getRecent(30)[29]?.request.url).toBe('u471');
  });

  it('removes and clears at once and only warns when the store call fails', async () => {
    const invoke = bridge(() => Promise.reject('database is locked'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = useHistoryStore.getState();
    const a = s.addEntry({ request: { method: 'GET', url: 'a', headers: {} }, response: { status: 200, headers: {}, body: '', elapsed_ms: 0, size: 0 } });
    s.addEntry({ request: { method: 'GET', url: 'b', headers: {} }, response: { status: 200, headers: {}, body: '', elapsed_ms: 0, size: 0 } });
    s.removeEntry(a);
    expect(useHistoryStore.getState().entries.map((e) => e.request.url)).toEqual(['b']);
    s.clearWorkspaceHistory('w1');
    expect(useHistoryStore.getState().entries).toEqual([]);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(2));
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['Failed to delete history entry:', 'Failed to clear history:']);
    expect(invoke.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ['delete_history', { id: a }],
      ['clear_history', { workspaceId: 'w1' }],
    ]);
  });
});

describe('recorders', () => {
  it('store a sent request with the same id as the in-memory entry', async () => {
    const invoke = bridge((cmd, args) => (cmd === 'add_history' ? (args.args as { id: string }).id : null));
    const id = await recordSentRequest(
      'w1',
      { method: 'POST', url: 'http://127.0.0.1:9/a', headers: { 'x-a': '1' }, body: '{}' },
      { status: 201, headers: { 'content-type': 'application/json' }, body: '{"ok":true}', elapsedMs: 12, size: 11 },
    );
    expect(useHistoryStore.getState().entries[0]?.id).toBe(id);
    expect(invoke).toHaveBeenCalledWith('add_history', {
      args: {
        id,
        workspaceId: 'w1',
        method: 'POST',
        url: 'http://127.0.0.1:9/a',
        body: '{}',
        status: 201,
        responseBody: '{"ok":true}',
        elapsedMs: 12,
        responseSize: 11,
        requestHeaders: [{ key: 'x-a', value: '1' }],
        responseHeaders: [{ key: 'content-type', value: 'application/json' }],
      },
    });
  });

  it('store a failed send with status 0, its error and no response columns', async () => {
    const invoke = bridge(() => 'x');
    const id = await recordFailedRequest('w1', 'GET', 'http://127.0.0.1:1/', {}, undefined, 'connection refused');
    expect(useHistoryStore.getState().entries[0]?.response).toEqual({ status: 0, headers: {}, body: 'connection refused', elapsed_ms: 0, size: 0, error: 'connection refused' });
    expect(invoke.mock.calls[0]?.[1]).toEqual({
      args: { id, workspaceId: 'w1', method: 'GET', url: 'http://127.0.0.1:1/', body: null, status: 0, error: 'connection refused', requestHeaders: [] },
    });
  });

  it('keep a send without a workspace in memory only, and swallow a store failure', async () => {
    const invoke = bridge(() => Promise.reject('disk full'));
    await recordHistory(null, { method: 'GET', url: 'a' }, { error: 'x' });
    await expect(recordHistory('w', { method: 'GET', url: 'b' }, { error: 'y' })).resolves.toBeTypeOf('string');
    expect(useHistoryStore.getState().entries.map((e) => e.request.url)).toEqual(['b', 'a']);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('keep the entry while its write is under way; a load waits for the write, and a failed write is warned about', async () => {
    let fail: (reason: unknown) => void = () => {};
    const calls: string[] = [];
    bridge((cmd) => {
      calls.push(cmd);
      if (cmd === 'add_history') return new Promise((_, reject) => (fail = reject));
      return [row({ id: 'stored' })];
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const recorded = recordSentRequest('w', { method: 'GET', url: 'http://127.0.0.1/big' }, { status: 200, headers: {}, body: 'x', elapsedMs: 1, size: 1 });
    // In memory before the write settles.
    expect(useHistoryStore.getState().entries.map((e) => e.request.url)).toEqual(['http://127.0.0.1/big']);
    const loaded = loadWorkspaceHistory('w');
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toEqual(['add_history']);
    fail('database is locked');
    await expect(recorded).resolves.toBeTypeOf('string');
    await loaded;
    expect(calls).toEqual(['add_history', 'load_history']);
    expect(warn).toHaveBeenCalledWith('Failed to store history entry:', 'database is locked');
    expect(useNotificationStore.getState().notification).toMatchObject({
      severity: 'error',
      message: 'This request was not stored in history: database is locked. It is shown until Brevane is restarted.',
    });
  });

  it('load the newest rows of a workspace and leave the list alone on failure', async () => {
    bridge((cmd, args) => (cmd === 'load_history' && args.limit === null ? [row({ id: 'n', status: 200 })] : []));
    await loadWorkspaceHistory('w');
    expect(useHistoryStore.getState().entries.map((e) => e.id)).toEqual(['n']);
    bridge(() => Promise.reject('no such table: history'));
    await expect(loadWorkspaceHistory('w')).rejects.toBe('no such table: history');
    expect(useHistoryStore.getState().entries.map((e) => e.id)).toEqual(['n']);
  });
});

describe('secrets in history', () => {
  it.each([
    ['a credential header with a template keeps the template', { authorization: 'Bearer s3cr3t-token' }, { templates: { Authorization: 'Bearer {{vault:api/token}}' } }, { authorization: 'Bearer {{vault:api/token}}' }],
    ['a credential header without a template is masked', { 'X-Api-Key': 'k-123456' }, {}, { 'X-Api-Key': '[REDACTED]' }],
    ['a cookie header is masked', { Cookie: 'sid=abc' }, {}, { Cookie: '[REDACTED]' }],
    ['a vault value in another header is masked', { 'x-trace': 'pre-s3cr3t-post' }, { secrets: ['s3cr3t'] }, { 'x-trace': 'pre-[REDACTED]-post' }],
    ['short values are not treated as secrets', { 'x-n': 'a1b' }, { secrets: ['1', ''] }, { 'x-n': 'a1b' }],
    ['a plain header is kept', { accept: 'application/json' }, { secrets: ['zzz'] }, { accept: 'application/json' }],
  ])('%s', (_name, headers, known, want) => {
    expect(maskSend({ method: 'GET', url: 'u', headers }, known).request.headers).toEqual(want);
  });

  it('masks vault values in the URL, the body, the echoed response and the error, in memory and in the store', async () => {
    const invoke = bridge(() => 'x');
    const known = { secrets: ['tok-123456', 'tok-123456-long'] };
    await recordSentRequest(
      'w',
      { method: 'POST', url: 'http://127.0.0.1/?key=tok-123456', headers: { Authorization: 'Bearer tok-123456' }, body: 'a=tok-123456-long' },
      { status: 200, headers: { 'set-cookie': 'sid=1', echo: 'tok-123456' }, body: 'you sent tok-123456', elapsedMs: 1, size: 3 },
      known,
    );
    await recordFailedRequest('w', 'GET', 'http://127.0.0.1/', {}, null, 'bad token tok-123456', known);
    const stored = JSON.stringify(invoke.mock.calls) + JSON.stringify(useHistoryStore.getState().entries);
    expect(stored).not.toContain('tok-123456');
    expect(stored).not.toContain('sid=1');
    const [failed, sent] = useHistoryStore.getState().entries;
    expect(sent?.request.url).toBe('http://127.0.0.1/?key=[REDACTED]');
    expect(sent?.request.body).toBe('a=[REDACTED]');
    expect(failed?.response.error).toBe('bad token [REDACTED]');
  });
});

describe('a send the pipeline masked already', () => {
  it('is kept as it came: the mask its credential headers carry is no secret to look for again', async () => {
    const invoke = bridge(() => 'x');
    const body = 'echo: [REDACTED] and %5BREDACTED%5D as the server wrote them';
    await recordSentRequest(
      'w',
      { method: 'GET', url: 'http://127.0.0.1/', headers: { Authorization: '[REDACTED]' } },
      { status: 200, headers: {}, body, elapsedMs: 1, size: body.length },
    );
    expect(useHistoryStore.getState().entries[0]?.response.body).toBe(body);
    expect((invoke.mock.calls[0]?.[1] as { args: { responseBody: string } }).args.responseBody).toBe(body);
  });
});

describe('reopening an entry', () => {
  const open = (r: HistoryRow) => {
    useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, savedTabStates: {} });
    openEntry(historyRowToEntry(r));
    return useRequestTabsStore.getState().getActiveTab()!;
  };

  it.each([
    ['plain HTTP carries method and URL only', row({ method: 'PUT', url: 'http://h/a', body: '{"x":1}' }), { kind: 'http', method: 'PUT', url: 'http://h/a', body: '' }, {}],
    [
      'GraphQL reopens its query and variables',
      row({ protocol: 'graphql', method: 'POST', url: 'http://h/graphql', body: '{"query":"{ books { id } }","variables":{"a":"Austen"}}' }),
      { kind: 'graphql', url: 'http://h/graphql' },
      { graphqlQuery: '{ books { id } }', graphqlVariables: '{\n  "a": "Austen"\n}' },
    ],
    [
      'gRPC splits the call path into base, service and method and keeps the message',
      row({ protocol: 'grpc', method: 'POST', url: 'http://127.0.0.1:5/shop.Orders/Get', body: '{"id":"7"}' }),
      { kind: 'grpc', url: 'http://127.0.0.1:5' },
      { grpcSelectedService: 'shop.Orders', grpcSelectedMethod: 'Get', grpcRequestBody: '{"id":"7"}' },
    ],
    ['gRPC to a URL without a method path keeps the URL', row({ protocol: 'grpc', url: 'http://h:1/Get' }), { kind: 'grpc', url: 'http://h:1/Get' }, {}],
    ['a GraphQL body that is not JSON opens an empty query', row({ protocol: 'GraphQL', url: 'http://h/', body: 'nope' }), { kind: 'graphql' }, {}],
  ])('%s', (_name, r, fields, meta) => {
    const tab = open(r);
    expect(tab).toMatchObject({ ...fields, name: r.url });
    expect(tab.meta ?? {}).toEqual(meta);
  });

  it('the kind travels from the send to the store and back', async () => {
    const invoke = bridge(() => 'x');
    await recordSentRequest('w', { method: 'POST', url: 'http://h/s.S/M', body: '{}', protocol: 'grpc' }, { status: 200, body: '{}', elapsedMs: 1, size: 2 });
    await recordFailedRequest('w', 'POST', 'http://h/graphql', {}, '{"query":"{a}"}', 'refused', undefined, 'graphql');
    await recordSentRequest('w', { method: 'GET', url: 'http://h/', protocol: 'http' }, { status: 200, body: '', elapsedMs: 1, size: 0 });
    const stored = invoke.mock.calls.map((c) => (c[1] as { args: { protocol?: string } }).args.protocol);
    expect(stored).toEqual(['grpc', 'graphql', undefined]);
    expect(useHistoryStore.getState().entries.map((e) => e.protocol)).toEqual([undefined, 'graphql', 'grpc']);
  });
});
