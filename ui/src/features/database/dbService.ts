// The database commands the connect prompts use.
import { invoke } from '@/platform/invoke';
import type { PromptSecrets, SessionInfo } from './types';

export const PASSWORD_REQUIRED = 'DB_PASSWORD_REQUIRED';

export type HostKeyError =
  | { kind: 'unknown'; fingerprint: string }
  | { kind: 'mismatch'; expected: string; got: string }
  | { kind: 'other' };

const UNKNOWN = 'SSH_HOST_KEY_UNKNOWN:';
const MISMATCH = 'SSH_HOST_KEY_MISMATCH:';

/** Reads the host-key codes of a connect error. */
export function parseHostKeyError(text: string): HostKeyError {
  if (text.startsWith(UNKNOWN)) return { kind: 'unknown', fingerprint: text.slice(UNKNOWN.length) };
  if (text.startsWith(MISMATCH)) {
    const rest = text.slice(MISMATCH.length);
    const at = rest.indexOf(':SHA256:');
    if (at < 0) return { kind: 'other' };
    return { kind: 'mismatch', expected: rest.slice(0, at), got: rest.slice(at + 1) };
  }
  return { kind: 'other' };
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

const pending = new Map<string, Promise<SessionInfo>>();

/** Opens (or joins) the shared explorer session; one call per data source and database at a time. */
export function openExplorerSession(args: {
  accountId: string;
  dsId: string;
  database: string | null;
  promptSecrets?: PromptSecrets | null;
  trustedHostKeyFp?: string | null;
}): Promise<SessionInfo> {
  const key = `${args.dsId}\u0000${args.database ?? ''}`;
  const running = pending.get(key);
  if (running) return running;
  const call = invoke<SessionInfo>('db_session_open', {
    args: {
      accountId: args.accountId,
      dsId: args.dsId,
      database: args.database,
      purpose: { kind: 'explorer' },
      promptSecrets: args.promptSecrets ?? null,
      trustedHostKeyFp: args.trustedHostKeyFp ?? null,
    },
  }).finally(() => pending.delete(key));
  pending.set(key, call);
  return call;
}

export function trustHostKey(dsId: string, accountId: string, fingerprint: string): Promise<void> {
  return invoke<void>('db_ds_trust_host_key', { dsId, accountId, fingerprint });
}

export function forgetHostKey(dsId: string, accountId: string): Promise<void> {
  return invoke<void>('db_ds_forget_host_key', { dsId, accountId });
}
