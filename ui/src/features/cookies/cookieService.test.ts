import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { cookieService } from './cookieService';

afterEach(() => {
  delete window.__BREVANE__;
});

describe('cookieService', () => {
  it('sends each command its exact keys, undefined as null', async () => {
    const invoke = vi.fn(async (cmd: string) => (cmd === 'cookie_header_for_url' ? 'a=1' : cmd.startsWith('get_') ? [] : null));
    window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
    await cookieService.getCookies(undefined, undefined);
    await cookieService.updateCookie('a.b', 'n', '/', 'v', undefined, 'acct');
    await cookieService.deleteCookie('a.b', 'n', '/', null);
    await expect(cookieService.cookieHeaderForUrl('https://a.b/', 'acct')).resolves.toBe('a=1');
    await expect(cookieService.getCookieAllowedDomains(undefined)).resolves.toEqual([]);
    await cookieService.setCookieAllowedDomains(['a.b'], 'acct');
    const calls = invoke.mock.calls.map((c) => [c[0], (c as unknown[])[1]]);
    expect(calls).toEqual([
      ['get_cookies', { domain: null, accountId: null }],
      ['update_cookie', { domain: 'a.b', name: 'n', path: '/', value: 'v', expiresAt: null, accountId: 'acct' }],
      ['delete_cookie', { domain: 'a.b', name: 'n', path: '/', accountId: null }],
      ['cookie_header_for_url', { url: 'https://a.b/', accountId: 'acct' }],
      ['get_cookie_allowed_domains', { accountId: null }],
      ['set_cookie_allowed_domains', { domains: ['a.b'], accountId: 'acct' }],
    ]);
  });
});
