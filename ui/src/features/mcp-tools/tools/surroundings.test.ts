import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { SECRETS, fails, ok, setUpWorkbench } from '../testFixture';
import { sanitizeRun } from './history';

// Environments, history, snapshots, test runs, cookies, documents and the
// request settings, over the fixture's stores.

afterEach(() => {
  delete window.__BREVANE__;
});

describe('environment tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench();
  });

  it('reads any workspace\'s environment masked, but changes only the active workspace\'s', async () => {
    expect(await ok('get_environment', { environmentId: 'e9' })).toEqual({ id: 'e9', workspaceId: 'w2', name: 'Elsewhere', isGlobal: false, variables: [{ key: 'pw', value: '***', secret: true, enabled: true }] });
    expect(await fails('update_environment_variables', { environmentId: 'e9', variables: {} })).toBe('No such environment: e9');
    expect(await ok('list_environments')).toEqual({ workspaceId: 'w1', activeEnvironmentId: 'e1', environments: [{ id: 'e1', name: 'Local', isGlobal: false, isActive: true, variableCount: 2 }] });
  });

  it('keeps a secret sent back as "***", adds new keys, and replaces a value without the deletes switch', async () => {
    expect(await ok('update_environment_variables', { environmentId: 'e1', variables: { envToken: { value: '***' }, added: { value: '***' } } })).toEqual({ id: 'e1', variableCount: 3 });
    const vars = useEnvironmentStore.getState().environments[0].variables!;
    expect(vars.envToken).toMatchObject({ value: SECRETS.envToken, secret: true });
    expect(vars.added.value).toBe('***');
    expect(fx.state.allowDeletes).toBe(false);
    await ok('update_environment_variables', { environmentId: 'e1', variables: { host: { value: 'example.test' } } });
    expect(useEnvironmentStore.getState().environments[0].variables!.host.value).toBe('example.test');
  });

  it('creates, activates and deletes environments', async () => {
    const made = await ok<{ id: string; variableCount: number }>('create_environment', { name: 'Stage', variables: { a: { key: ' token ', value: '1' }, token: { value: '2' } } });
    expect(made.variableCount).toBe(1);
    expect(await ok('set_active_environment', { environmentId: made.id })).toEqual({ activeEnvironmentId: made.id });
    fx.state.allowDeletes = true;
    await ok('delete_environment', { environmentId: made.id });
    expect(useEnvironmentStore.getState().activeEnvironmentId).toBeNull();
    const elsewhere = await ok<{ workspaceId: string }>('create_environment', { name: 'Far', workspaceId: 'w2' });
    expect(elsewhere.workspaceId).toBe('w2');
    expect(fx.calls('save_environment').at(-1)).toMatchObject({ args: { workspaceId: 'w2', name: 'Far' } });
  });
});

describe('history, snapshots and test runs', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench({
      get_test_run: (a) =>
        a.id === 'run1'
          ? {
              id: 'run1',
              kind: 'collection',
              workspaceId: 'w1',
              status: 'finished',
              totals: '{"requests":250}',
              results: JSON.stringify(Array.from({ length: 250 }, (_, i) => ({ i, headers: { Authorization: 'Bearer abc', accept: 'x' } }))),
              config: 'not json',
            }
          : null,
    });
  });

  it.each([
    [0, 1],
    [10000, 2],
    [7.9, 2],
    [undefined, 2],
  ])('get_history with limit %s reads what the store gives for a clamped limit', async (limit, count) => {
    const out = await ok<{ entries: unknown[] }>('get_history', limit === undefined ? {} : { limit });
    expect(out.entries).toHaveLength(count);
    expect(fx.calls('load_history').at(-1)).toMatchObject({ limit: limit === undefined ? 20 : Math.min(500, Math.max(1, Math.trunc(limit))) });
  });

  it('deletes one entry and clears the rest, behind the deletes switch', async () => {
    expect(await fails('clear_history')).toMatch(/^Deletes are disabled/);
    fx.state.allowDeletes = true;
    expect(await fails('delete_history_entry', { historyId: 'zz' })).toBe('No history entry zz in workspace w1');
    expect(await ok('delete_history_entry', { historyId: 'h1' })).toEqual({ id: 'h1', workspaceId: 'w1', deleted: true });
    expect(await ok('clear_history')).toEqual({ workspaceId: 'w1', deletedCount: 1 });
  });

  it('reads a snapshot with credentials masked and a corrupted one as an error', async () => {
    fx.state.snapshots.set('s1', {
      id: 's1',
      name: 'imported',
      requestId: 'r2',
      createdAt: 5,
      data: JSON.stringify({
        request: { method: 'GET', url: 'http://127.0.0.1:4010/', headers: [{ key: 'Authorization', value: `Bearer ${SECRETS.requestBearer}`, enabled: true }], authBearerToken: 'raw-token-in-snapshot' },
        response: { status: 200, headers: { 'Set-Cookie': 'sid=1', 'x-echo': SECRETS.vault }, body: 'x'.repeat(70000), elapsed_ms: 3, size: 70000 },
      }),
    });
    fx.state.snapshots.set('s2', { id: 's2', name: 'bad', requestId: 'r2', data: '{"request":{}}' });
    const snap = await ok<{ request: { headers: { value: string }[] }; response: { headers: Record<string, string>; body: string; bodyTruncated: boolean } }>('get_snapshot', { snapshotId: 's1' });
    expect(snap.request.headers[0].value).toBe('***');
    expect(snap.response.headers).toEqual({ 'Set-Cookie': '***', 'x-echo': '[REDACTED]' });
    expect(snap.response.bodyTruncated).toBe(true);
    expect(snap.response.body).toHaveLength(65536);
    expect(JSON.stringify(snap)).not.toContain('raw-token-in-snapshot');
    expect(await fails('get_snapshot', { snapshotId: 's2' })).toBe('Snapshot s2 has corrupted data');
    expect(await ok('list_snapshots', { requestId: 'r2' })).toMatchObject({ snapshots: [{ id: 's1' }, { id: 's2' }] });
  });

  it('reads a stored run with its lists cut, its secrets masked and bad JSON as null', async () => {
    const run = await ok<{ totals: unknown; results: unknown[]; config: unknown; resultsTruncated: boolean }>('get_test_run', { testRunId: 'run1' });
    expect(run.totals).toEqual({ requests: 250 });
    expect(run.results).toHaveLength(201);
    expect(run.results[200]).toEqual({ truncatedItems: 50 });
    expect(run.results[0]).toEqual({ i: 0, headers: { Authorization: '***', accept: 'x' } });
    expect(run.config).toBeNull();
    expect(await fails('get_test_run', { testRunId: 'nope' })).toBe('No such test run: nope');
    expect(sanitizeRun({ note: 'token=abc&x=1', deep: 'a'.repeat(2100) })).toEqual({ note: 'token=[REDACTED]&x=1', deep: `${'a'.repeat(2000)}…<truncated>` });
  });
});

describe('cookie tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench();
  });

  it('lists cookies grouped by domain with every value masked', async () => {
    expect(await ok('list_cookies', { domain: '.EXAMPLE.com' })).toEqual({
      total: 2,
      domains: [
        { domain: 'api.example.com', cookies: [expect.objectContaining({ name: 'pref', value: '', path: '/' })] },
        { domain: 'example.com', cookies: [expect.objectContaining({ name: 'sid', value: '***', httpOnly: true })] },
      ],
    });
  });

  it.each([
    [{ domain: 'example.com', all: true }, 'Pass exactly one of `domain` or `all: true`.'],
    [{}, 'Pass exactly one of `domain` or `all: true`.'],
    [{ all: true, name: 'sid' }, '`name` requires `domain`.'],
  ])('refuses %j without deleting anything', async (args, message) => {
    fx.state.allowDeletes = true;
    expect(await fails('delete_cookies', args)).toBe(message);
    expect(fx.calls('delete_cookie')).toEqual([]);
  });

  it('deletes the cookies of a domain, with or without its subdomains', async () => {
    fx.state.allowDeletes = true;
    expect(await ok('delete_cookies', { domain: 'example.com', includeSubdomains: false })).toEqual({ deletedCount: 1, domains: ['example.com'] });
    expect(await ok('delete_cookies', { all: true })).toEqual({ deletedCount: 2, domains: ['api.example.com', 'other.test'] });
  });
});

describe('documents and request settings', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench();
  });

  it('creates a script with the default language and renames it keeping its content', async () => {
    const doc = await ok<{ id: string; kind: string }>('create_document', { parentId: 'c1', kind: 'code', name: 'Seed', content: 'run()' });
    expect(fx.state.items.get(doc.id)).toMatchObject({ kind: 'code', data: { language: 'javascript', content: 'run()' } });
    await ok('update_document', { documentId: doc.id, name: 'Seed data' });
    expect(fx.state.items.get(doc.id)).toMatchObject({ name: 'Seed data', data: { language: 'javascript', content: 'run()' } });
    expect(await ok('get_document', { documentId: 'd1' })).toMatchObject({ kind: 'markdown', content: '# Notes', contentTruncated: false, path: ['Shop API', 'Notes'] });
    expect(await fails('get_document', { documentId: 'r1' })).toBe('Item r1 is a "http" item, not a document (markdown/code).');
    await ok('update_document', { documentId: 'd1', content: 'all new' });
    expect(await ok('get_document', { documentId: 'd1' })).toMatchObject({ content: 'all new' });
  });

  it('explains where each setting comes from, level by level', async () => {
    fx.state.allowDeletes = true;
    await ok('update_folder', { nodeId: 'c1', settings: { http: { verifySsl: false } } });
    await ok('update_folder', { nodeId: 'f1', settings: { http: { timeoutMs: null } } });
    const s = await ok<{ kind: string; settings: { key: string; value: unknown; source: string; sourceLabel: string; sourceNodeId?: string }[] }>('get_effective_settings', { requestId: 'r1', kind: 'mqtt' });
    expect(s.kind).toBe('http');
    expect(s.settings.find((x) => x.key === 'verifySsl')).toMatchObject({ value: false, source: 'collection', sourceLabel: 'Collection "Shop API"', sourceNodeId: 'c1' });
    const ws = await ok<{ settings: { key: string; source: string }[] }>('update_workspace_settings', { settings: { http: { verifySsl: null, followRedirects: false } } });
    expect(ws).toMatchObject({ settings: { http: { followRedirects: false } } });
    expect(useWorkspaceStore.getState().workspaces[0].settings).toEqual({ http: { followRedirects: false } });
    const top = await ok<{ settings: { key: string; source: string; sourceLabel: string }[] }>('get_effective_settings', { kind: 'http' });
    expect(top.settings.find((x) => x.key === 'followRedirects')).toMatchObject({ source: 'workspace', sourceLabel: 'Workspace "Main"' });
    expect(top.settings.find((x) => x.key === 'verifySsl')).toMatchObject({ source: 'default' });
    expect(await fails('get_effective_settings', {})).toBe('Pass `requestId`, or `kind` (optionally with `nodeId`).');
    expect(await fails('update_workspace_settings', { settings: { http: 'x' } })).toBe('settings.http must be an object of setting overrides');
  });
});
