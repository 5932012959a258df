import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { openExternalUrl, startStandardSignIn } from './signInService';

const config = {
  auth_url: 'https://accounts.example/oauth/authorize',
  client_id: 'c',
  redirect_uri: 'https://site.example/auth-callback',
  scope: 's',
  deep_link_scheme: 'brevane',
  deep_link_auth_callback_path: 'auth-callback',
};

/** The program's bridge whose system opener answers as `opener` says. */
function program(shell: BrevaneBridge['shell'], opener: () => Promise<unknown>) {
  const invoke = vi.fn(async (cmd: string, _args?: Record<string, unknown>) => {
    if (cmd === 'plugin:opener|open_url') return opener();
    if (cmd === 'get_app_auth_config') return config;
    return null;
  });
  window.__BREVANE__ = { shell, invoke, subscribe: () => () => {} };
  return invoke;
}

const openerCalls = (invoke: ReturnType<typeof program>) =>
  invoke.mock.calls.filter(([cmd]) => cmd === 'plugin:opener|open_url').map(([, args]) => args);

afterEach(() => {
  delete window.__BREVANE__;
  vi.restoreAllMocks();
});

describe('opening a URL in the browser', () => {
  it.each([
    ['the system opener fails', 'desktop', () => Promise.reject('xdg-open failed with exit status 3'), 1, true],
    ['the system opener opens it', 'desktop', () => Promise.resolve(null), 1, false],
    ['the page runs in the browser', 'browser', () => Promise.resolve(null), 0, true],
  ] as const)('when %s', async (_, shell, opener, openerUsed, newWindow) => {
    const invoke = program(shell, opener);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternalUrl('https://accounts.example/oauth/authorize?state=x');
    expect(openerCalls(invoke)).toEqual(
      openerUsed ? [{ url: 'https://accounts.example/oauth/authorize?state=x' }] : [],
    );
    expect(open.mock.calls).toEqual(
      newWindow ? [['https://accounts.example/oauth/authorize?state=x', '_blank', 'noopener,noreferrer']] : [],
    );
  });

  it('never fails, also when the new window cannot be opened either', async () => {
    program('desktop', () => Promise.reject('no opener'));
    vi.spyOn(window, 'open').mockImplementation(() => {
      throw new Error('blocked');
    });
    await expect(openExternalUrl('https://a.example/')).resolves.toBeUndefined();
  });

  it('opens the standard sign-in in a new window when the system opener fails', async () => {
    const invoke = program('desktop', () => Promise.reject('no handler'));
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await startStandardSignIn();
    const [url] = openerCalls(invoke).map((a) => String(a?.url));
    expect(url).toMatch(/^https:\/\/accounts\.example\/oauth\/authorize\?client_id=c&/);
    expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer');
  });
});
