import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { useSnapshotStore } from '@/features/history';
import { useVaultStore } from '@/features/vaults';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useCollectionStore } from '@/features/collections';
import { useOAuth2Store } from '@/features/oauth';
import { secretMasker } from '@/services/secretMask';
import { saveSnapshotFromTab } from './snapshotActions';

// A snapshot syncs to the team: what it keeps of the request and of the
// response must hold no vault secret in the clear, whatever echoed it.

let saved: Record<string, unknown>[] = [];
beforeEach(() => {
  saved = [];
  window.__BREVANE__ = {
    shell: 'browser',
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'save_snapshot') throw new Error(`unexpected ${cmd}`);
      saved.push(args.args as Record<string, unknown>);
      return 'snap-1';
    }),
    subscribe: () => () => {},
  } as unknown as BrevaneBridge;
  useSnapshotStore.getState().reset();
  useWorkspaceStore.setState({ activeWorkspaceId: 'w1' });
  useVaultStore.setState({ unlockedLocal: { v1: { TOKEN: 's3cr3t-token', PIN: '42' } }, secretsCache: { v2: { values: { DB: 'db-pass-9', N: 8080 }, fetchedAt: Date.now() } } });
});

describe('saving a snapshot from a tab', () => {
  it('keeps {{...}} references and masks every secret the vaults hold, in the request and the response', async () => {
    const tab = buildTab({ url: 'http://h/{{vault:TOKEN}}', method: 'POST', collectionId: 'req-1', bodyType: 'raw', body: '{"pw":"db-pass-9"}' });
    tab.headers.push(newKeyValueRow({ key: 'X-Token', value: 's3cr3t-token' }), newKeyValueRow({ key: 'Authorization', value: 'Bearer {{vault:TOKEN}}' }));
    const response = {
      status: 201,
      headers: { 'x-echo': 'got s3cr3t-token', 'set-cookie': 'sid=1' },
      setCookieHeaders: ['sid=1'],
      body: '{"seen":"s3cr3t-token","db":"db-pass-9","pin":"42"}',
      elapsedMs: 5,
      size: 40,
      testResults: [{ name: 'token is s3cr3t-token', passed: true }],
    };
    const record = await saveSnapshotFromTab(tab as never, response);
    expect(record).toMatchObject({ id: 'snap-1', requestId: 'req-1', workspaceId: 'w1', method: 'POST', url: 'http://h/{{vault:TOKEN}}', status: 201 });
    expect(record.name).toMatch(/^201 · /);
    const data = String(saved[0].data);
    expect(data).not.toContain('s3cr3t-token');
    expect(data).not.toContain('db-pass-9');
    const parsed = JSON.parse(data);
    expect(parsed.request.url).toBe('http://h/{{vault:TOKEN}}');
    expect(parsed.request.body).toBe('{"pw":"[REDACTED]"}');
    expect(parsed.response.body).toBe('{"seen":"[REDACTED]","db":"[REDACTED]","pin":"42"}');
    expect(parsed.response.headers).toEqual({ 'x-echo': 'got [REDACTED]', 'set-cookie': '[REDACTED]' });
    expect(parsed.response.testResults[0].name).toBe('token is [REDACTED]');
    expect(parsed.response.elapsedMs).toBe(5);
    expect(useSnapshotStore.getState().getForRequest('req-1').map((r) => r.id)).toEqual(['snap-1']);
  });

  it('masks secret variables of every environment and of the collection, OAuth tokens and the resolved auth of the tab', async () => {
    useEnvironmentStore.setState({
      environments: [
        { id: 'e1', name: 'Dev', variables: { key: { key: 'key', value: 'env-s3cret', secret: true }, tok: { key: 'tok', value: 'plain-var-token' }, host: { key: 'host', value: 'visible-host' } } },
        { id: 'e2', name: 'Prod', variables: { key: { key: 'key', value: 'prod-s3cret', secret: true } } },
      ],
      activeEnvironmentId: 'e1',
    });
    useCollectionStore.getState().loadNodes([
      { id: 'col', parentId: null, name: 'C', sortOrder: 0, type: 'folder', variables: [{ key: 'ck', value: 'col-s3cret', secret: true }] },
      { id: 'req-1', parentId: 'col', name: 'R', sortOrder: 0, type: 'request' },
    ]);
    useOAuth2Store.setState({ tokens: { p: { accessToken: 'oauth-access', refreshToken: 'oauth-refresh', obtainedAt: 1 } } });
    try {
      const tab = buildTab({ url: 'http://{{host}}/{{key}}', collectionId: 'req-1', authType: 'bearer', authBearerToken: '{{tok}}' });
      const echoed = 'env-s3cret prod-s3cret col-s3cret oauth-access oauth-refresh plain-var-token visible-host';
      await saveSnapshotFromTab(tab as never, { status: 200, headers: {}, body: echoed });
      const parsed = JSON.parse(String(saved[0].data));
      // References stay as written; every value behind a secret is masked wherever it was echoed.
      expect(parsed.request.url).toBe('http://{{host}}/{{key}}');
      expect(parsed.request.authBearerToken).toBe('{{tok}}');
      expect(parsed.response.body).toBe('[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] visible-host');
    } finally {
      useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null });
      useCollectionStore.getState().loadNodes([]);
      useOAuth2Store.setState({ tokens: {} });
    }
  });

  it('refuses a tab that is not saved to a collection, writing nothing', async () => {
    await expect(saveSnapshotFromTab(buildTab({ url: 'http://h/' }) as never, { status: 200 })).rejects.toThrow('Cannot snapshot an unsaved request');
    expect(saved).toEqual([]);
    expect(useSnapshotStore.getState().byRequestId).toEqual({});
  });
});

describe('masking', () => {
  it.each([
    ['longer values first', 'abc-long abc', ['abc', 'abc-long'], '[REDACTED] [REDACTED]'],
    ['short values stay', 'pin 42', ['42'], 'pin 42'],
    ['nothing known', 'x', [], 'x'],
  ])('%s', (_n, text, secrets, want) => {
    expect(secretMasker(secrets).deep({ t: text, n: 1, ok: true, list: [text] })).toEqual({ t: want, n: 1, ok: true, list: [want] });
  });
});
