import { describe, expect, it } from 'vitest';

import { ConnectAttempt, HOST_KEY_ASKED_TWICE, PASSWORD_ASKED_TWICE } from './connectAttempt';
import type { PromptSecrets } from '../service/types';

const FP = 'SHA256:Xsd1jKsRJcf2lzNSsBB5g1em16rWlkvTlgGesVlN+oU';
const OTHER = 'SHA256:bLfrEbsYHBLHXAnX+/B1xT1dI9R8RKqW8H8uuKxf8HM';

// A server behind a jump host: it wants the key trusted, then a password.
function server(opts: { password: string; fingerprint: string; presented?: () => string }) {
  const calls: { secrets: PromptSecrets | null; fp: string | null }[] = [];
  const open = async (secrets: PromptSecrets | null, fp: string | null) => {
    calls.push({ secrets, fp });
    const presented = opts.presented?.() ?? opts.fingerprint;
    if (fp !== presented) throw `SSH_HOST_KEY_UNKNOWN:${presented}`;
    if (!secrets?.password) throw 'DB_PASSWORD_REQUIRED';
    if (secrets.password !== opts.password) throw 'password authentication failed for user "u"';
    return 'session-1';
  };
  return { calls, open };
}

describe('a connect attempt', () => {
  it('asks for the key and the password once each and keeps both for the retries', async () => {
    const s = server({ password: 'pw', fingerprint: FP });
    const a = new ConnectAttempt(s.open);
    expect(await a.run()).toEqual({ kind: 'ask-host-key', fingerprint: FP });
    expect(await a.withTrustedKey(FP)).toEqual({ kind: 'ask-password' });
    expect(await a.withPassword('pw')).toEqual({ kind: 'connected', value: 'session-1' });
    expect(s.calls.at(-1)).toEqual({ secrets: { password: 'pw', sshPassword: null, sshPassphrase: null, sshKeyInline: null }, fp: FP });
    expect(a.acceptedKey).toBe(FP);
  });

  it('ends with the reason instead of asking the same thing again', async () => {
    let n = 0;
    const keyChanges = server({ password: 'pw', fingerprint: FP, presented: () => (n++ < 1 ? FP : OTHER) });
    const a = new ConnectAttempt(keyChanges.open);
    expect((await a.run()).kind).toBe('ask-host-key');
    expect(await a.withTrustedKey(FP)).toEqual({ kind: 'failed', error: HOST_KEY_ASKED_TWICE });

    const alwaysAsks = new ConnectAttempt(async () => {
      throw 'DB_PASSWORD_REQUIRED';
    });
    expect((await alwaysAsks.run()).kind).toBe('ask-password');
    expect(await alwaysAsks.withPassword('x')).toEqual({ kind: 'failed', error: PASSWORD_ASKED_TWICE });
  });

  it('passes other failures on, a wrong password and an exact-match miss among them', async () => {
    const s = server({ password: 'pw', fingerprint: FP });
    const a = new ConnectAttempt(s.open);
    await a.run();
    await a.withTrustedKey(FP);
    expect(await a.withPassword('nope')).toEqual({ kind: 'failed', error: 'password authentication failed for user "u"' });
    const b = new ConnectAttempt(async () => {
      throw new Error('DB_PASSWORD_REQUIRED later');
    });
    expect(await b.run()).toEqual({ kind: 'failed', error: 'DB_PASSWORD_REQUIRED later' });
  });
});
