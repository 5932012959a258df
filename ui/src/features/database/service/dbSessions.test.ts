import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
const handlers = vi.hoisted(() => new Map<string, (e: { payload: unknown }) => void>());
vi.mock('@/platform/events', () => ({
  listen: vi.fn(async (name: string, h: (e: { payload: unknown }) => void) => {
    handlers.set(name, h);
    return () => {};
  }),
}));

import { invoke } from '@/platform/invoke';
import { listen } from '@/platform/events';
import { dbService, secretsOverride } from '../api';
import { MAX_NOTICES, openConsoleSession, openExplorerSession, parseHostKeyError, subscribeDbEvents, useDbSessionStore } from './useDbSessionStore';
import type { SessionInfo } from './types';
import { defaultDataSourceConfig } from '../stores/newDataSource';

const info = (sessionId: string, purpose: SessionInfo['purpose'] = { kind: 'explorer' }): SessionInfo => ({ sessionId, dsId: 'ds', database: 'app', purpose, state: 'ready' });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.mocked(invoke).mockReset();
  useDbSessionStore.getState().reset();
});

describe('dbService', () => {
  it('sends every optional argument, as null when not given', async () => {
    vi.mocked(invoke).mockResolvedValue([]);
    await dbService.historyList('acc', 'ds');
    expect(invoke).toHaveBeenLastCalledWith('db_history_list', { accountId: 'acc', dsId: 'ds', query: null, limit: null });
    await dbService.execute('s', 'acc', ['select 1'], undefined, null);
    expect(invoke).toHaveBeenLastCalledWith('db_execute', { args: { sessionId: 's', accountId: 'acc', stmts: ['select 1'], opts: {}, consoleId: null } });
  });

  it('overrides stored secrets in a test only when one was typed', async () => {
    vi.mocked(invoke).mockResolvedValue({ serverVersion: '15', latencyMs: 1 });
    const config = defaultDataSourceConfig();
    await dbService.test({ accountId: 'acc', config, dsId: null, password: '' });
    expect(vi.mocked(invoke).mock.lastCall?.[1]).toEqual({ args: { config, dsId: null, secretsOverride: null, trustedHostKeyFp: null, accountId: 'acc' } });
    await dbService.test({ accountId: 'acc', config, dsId: 'd', sshPassphrase: 'pp' });
    expect(vi.mocked(invoke).mock.lastCall?.[1]).toMatchObject({ args: { secretsOverride: { password: null, sshPassword: null, sshPassphrase: 'pp', sshKeyInline: null } } });
  });

  // The dialog hands over every input as text: an untouched or emptied one is
  // '' and must go as null, or it replaces the stored secret.
  it.each([
    ['all untouched', { password: '', sshPassword: '', sshPassphrase: '', sshKeyInline: '' }, null],
    ['password typed', { password: 'pw', sshPassword: '', sshPassphrase: '', sshKeyInline: '' }, { password: 'pw', sshPassword: null, sshPassphrase: null, sshKeyInline: null }],
    ['passphrase typed', { password: '', sshPassword: '', sshPassphrase: 'pp', sshKeyInline: '' }, { password: null, sshPassword: null, sshPassphrase: 'pp', sshKeyInline: null }],
    ['key and SSH password typed', { password: '', sshPassword: 'sp', sshPassphrase: '', sshKeyInline: 'KEY' }, { password: null, sshPassword: 'sp', sshPassphrase: null, sshKeyInline: 'KEY' }],
  ])('a test with %s sends %j', (_, inputs, want) => {
    expect(secretsOverride(inputs)).toEqual(want);
  });
});

describe('session openers', () => {
  it('share one open of a target while it is pending, and open again after it settled', async () => {
    const first = deferred<SessionInfo>();
    vi.mocked(invoke).mockReturnValueOnce(first.promise);
    const a = openExplorerSession({ accountId: 'acc', dsId: 'ds', database: 'app' });
    const b = openExplorerSession({ accountId: 'acc', dsId: 'ds', database: 'app' });
    expect(a).toBe(b);
    expect(invoke).toHaveBeenCalledTimes(1);
    first.reject('DB_PASSWORD_REQUIRED');
    await expect(a).rejects.toBe('DB_PASSWORD_REQUIRED');
    await expect(b).rejects.toBe('DB_PASSWORD_REQUIRED');
    vi.mocked(invoke).mockResolvedValueOnce(info('s2'));
    await openExplorerSession({ accountId: 'acc', dsId: 'ds', database: 'app' });
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(useDbSessionStore.getState().sessionsById.s2.state).toBe('ready');
  });

  it('opens a console under its key and remembers which session it has', async () => {
    vi.mocked(invoke).mockResolvedValueOnce(info('c1', { kind: 'console', consoleId: 'tab-1' }));
    await openConsoleSession({ accountId: 'acc', dsId: 'ds', database: null, consoleKey: 'tab-1' });
    expect(vi.mocked(invoke).mock.lastCall?.[1]).toEqual({
      args: { accountId: 'acc', dsId: 'ds', database: null, purpose: { kind: 'console', consoleId: 'tab-1' }, promptSecrets: null, trustedHostKeyFp: null },
    });
    expect(useDbSessionStore.getState().sessionIdByConsoleKey['tab-1']).toBe('c1');
  });
});

describe('session events', () => {
  it('follows "db://session" and keeps the newest notices', async () => {
    await subscribeDbEvents();
    await subscribeDbEvents();
    expect(listen).toHaveBeenCalledTimes(2);
    useDbSessionStore.setState({ sessionsById: { s: { ...info('s', { kind: 'console', consoleId: 'k' }) } } });
    const status = (extra: object) => handlers.get('db://session')!({ payload: { sessionId: 's', dsId: 'ds', database: 'app', state: 'busy', ...extra } });
    status({ txState: 'active' });
    status({ state: 'ready' });
    expect(useDbSessionStore.getState().sessionsById.s).toMatchObject({ state: 'ready', txState: 'active', purpose: { kind: 'console', consoleId: 'k' } });
    status({ state: 'closed', error: 'DB_SESSION_LOST' });
    expect(useDbSessionStore.getState().sessionsById.s.state).toBe('closed');
    status({ state: 'closed', error: null });
    expect(useDbSessionStore.getState().sessionsById.s).toBeUndefined();

    for (let i = 0; i <= MAX_NOTICES; i++) handlers.get('db://notice')!({ payload: { sessionId: 's', severity: 'NOTICE', message: `n${i}` } });
    const notices = useDbSessionStore.getState().noticesBySessionId.s;
    expect(notices).toHaveLength(MAX_NOTICES);
    expect(notices[0].message).toBe(`n${MAX_NOTICES}`);
    expect(notices.at(-1)?.message).toBe('n1');
  });

  it('replaces whole entries on a refresh and keeps the others', async () => {
    useDbSessionStore.setState({ sessionsById: { a: { ...info('a'), txState: 'active' }, b: info('b') } });
    vi.mocked(invoke).mockResolvedValueOnce([{ ...info('a'), state: 'busy' }]);
    await useDbSessionStore.getState().refreshAll('acc');
    const s = useDbSessionStore.getState().sessionsById;
    expect(s.a).toEqual({ ...info('a'), state: 'busy' });
    expect(s.b).toBeDefined();
  });
});

describe('parseHostKeyError', () => {
  it.each([
    ['SSH_HOST_KEY_UNKNOWN:SHA256:abc', { kind: 'unknown', fingerprint: 'SHA256:abc' }],
    ['SSH_HOST_KEY_MISMATCH:SHA256:old:SHA256:new', { kind: 'mismatch', expected: 'SHA256:old', got: 'SHA256:new' }],
    ['SSH_HOST_KEY_MISMATCH:garbled', { kind: 'other' }],
    ['connection refused', { kind: 'other' }],
  ])('%s', (text, want) => {
    expect(parseHostKeyError(text)).toEqual(want);
  });
});
