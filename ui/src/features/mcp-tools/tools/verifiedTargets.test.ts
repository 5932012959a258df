import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppAuthStore } from '@/features/accounts';
import { fails, ok, setUpWorkbench } from '../testFixture';
import { hostOfTarget, isLocalOrPrivateHost, verifiedMatch } from './verifiedTargets';

afterEach(() => {
  delete window.__BREVANE__;
});

describe('verified-target tools', () => {
  beforeEach(() => setUpWorkbench());

  it.each([
    ['https://API.Example.com./health', 'api.example.com'],
    ['203.0.113.7:8080', '203.0.113.7'],
    ['[::1]:3000', '::1'],
    ['localhost', 'localhost'],
  ])('reads the host of %s', (target, host) => {
    expect(hostOfTarget(target)).toBe(host);
  });

  it.each([
    ['127.0.0.5', true],
    ['10.1.2.3', true],
    ['172.31.0.1', true],
    ['172.32.0.1', false],
    ['192.168.1.1', true],
    ['169.254.9.9', true],
    ['fd12:3456::1', true],
    ['fe80::1', true],
    ['app.localhost', true],
    ['8.8.8.8', false],
    ['example.com', false],
  ])('%s is local or private: %s', (host, local) => {
    expect(isLocalOrPrivateHost(host)).toBe(local);
  });

  it('answers local hosts as exempt even when nobody is signed in', async () => {
    useAppAuthStore.setState({ activeAccountId: null });
    for (const tool of ['check_target_verification', 'start_target_verification', 'verify_target'])
      expect(await ok(tool, { target: 'http://127.0.0.1:4010/x' })).toMatchObject({ host: '127.0.0.1', exempt: true, verified: true, status: 'exempt' });
    expect(await fails('check_target_verification', { target: 'api.example.com' })).toMatch(/^Not signed in to Brevane/);
    expect(await fails('verify_target', {})).toBe('Pass either targetId or target.');
  });

  it('finds a verified parent domain, the nearest one first', () => {
    const records = [
      { id: '1', host: 'example.com', kind: 'domain', verifiedAt: 1 },
      { id: '2', host: 'api.example.com', kind: 'domain', verifiedAt: 1 },
      { id: '3', host: 'v2.api.example.com', kind: 'domain', verifiedAt: null },
    ];
    expect(verifiedMatch('eu.v2.api.example.com', records)?.id).toBe('2');
    expect(verifiedMatch('example.com', records)?.id).toBe('1');
    expect(verifiedMatch('example.org', records)).toBeUndefined();
  });
});
