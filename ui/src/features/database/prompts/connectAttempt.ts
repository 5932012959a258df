// One attempt to connect a data source, with the prompts it may need: the
// password and the jump host's key. What the user gave stays with the attempt,
// so a retry after one prompt still carries the answer to the other, and each
// prompt comes at most once: asked again, the attempt ends with the reason.
import { parseHostKeyError } from '../service/useDbSessionStore';
import type { PromptSecrets } from '../service/types';
import { PASSWORD_REQUIRED } from '../stores/newDataSource';

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

export type AttemptStep<T> =
  | { kind: 'connected'; value: T }
  | { kind: 'ask-password' }
  | { kind: 'ask-host-key'; fingerprint: string }
  | { kind: 'failed'; error: string };

export const PASSWORD_ASKED_TWICE =
  'The server still asks for a password after one was given; check the user name and the password of this data source.';
export const HOST_KEY_ASKED_TWICE =
  'The SSH host key was asked for again after it was accepted; the jump host presented another key while connecting.';

export type Connector<T> = (secrets: PromptSecrets | null, trustedHostKeyFp: string | null) => Promise<T>;

export class ConnectAttempt<T> {
  private password: string | null = null;
  private fingerprint: string | null = null;
  private askedPassword = false;
  private askedHostKey = false;

  constructor(private readonly open: Connector<T>) {}

  /** Tries with what the attempt holds so far. */
  async run(): Promise<AttemptStep<T>> {
    const secrets: PromptSecrets | null =
      this.password !== null ? { password: this.password, sshPassword: null, sshPassphrase: null, sshKeyInline: null } : null;
    try {
      return { kind: 'connected', value: await this.open(secrets, this.fingerprint) };
    } catch (err) {
      const text = errorText(err);
      if (text === PASSWORD_REQUIRED) {
        if (this.askedPassword) return { kind: 'failed', error: PASSWORD_ASKED_TWICE };
        this.askedPassword = true;
        return { kind: 'ask-password' };
      }
      const hostKey = parseHostKeyError(text);
      if (hostKey.kind === 'unknown') {
        if (this.askedHostKey) return { kind: 'failed', error: HOST_KEY_ASKED_TWICE };
        this.askedHostKey = true;
        return { kind: 'ask-host-key', fingerprint: hostKey.fingerprint };
      }
      return { kind: 'failed', error: text };
    }
  }

  withPassword(password: string): Promise<AttemptStep<T>> {
    this.password = password;
    return this.run();
  }

  withTrustedKey(fingerprint: string): Promise<AttemptStep<T>> {
    this.fingerprint = fingerprint;
    return this.run();
  }

  /** The key the user accepted in this attempt, to be stored once connected. */
  get acceptedKey(): string | null {
    return this.fingerprint;
  }
}
