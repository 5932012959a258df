// What saving the data-source editor does with the secret inputs, and the
// checks of its number fields.
import type { DataSourceConfig, PasswordMode, SecretKind } from '../service/types';

/**
 * The editor's working copy of the settings: a number field emptied while
 * typing holds null until it is typed again (the problems list names it).
 */
export type DataSourceDraft = { [K in keyof DataSourceConfig]?: DataSourceConfig[K] | null };

/**
 * The working copy as the commands take it. It started from the stored
 * settings, so only a number field emptied by the user can be null here: a
 * connection test then shows the native reader's refusal, and the save is
 * held back by the problems list.
 */
export const draftConfig = (draft: DataSourceDraft): DataSourceConfig => draft as DataSourceConfig;

export type SecretInputs = Record<SecretKind, string>;
export type SecretRequest = { kind: SecretKind; value?: string };

/**
 * The secrets a save sets or clears. A typed value is set; an input that was
 * typed into and emptied again is cleared; an untouched one is kept. The
 * database password is kept only in "keychain" mode: in the other modes a
 * stored one is removed and a typed one is not stored.
 */
export function saveRequests(p: { passwordMode: PasswordMode; hasPassword: boolean; secrets: SecretInputs; cleared: ReadonlySet<SecretKind> }): SecretRequest[] {
  const out: SecretRequest[] = [];
  if (p.passwordMode === 'keychain') {
    if (p.secrets.password) out.push({ kind: 'password', value: p.secrets.password });
    else if (p.cleared.has('password')) out.push({ kind: 'password' });
  } else if (p.hasPassword) out.push({ kind: 'password' });
  for (const kind of ['ssh_password', 'ssh_passphrase', 'ssh_key_inline'] as const) {
    if (p.secrets[kind]) out.push({ kind, value: p.secrets[kind] });
    else if (p.cleared.has(kind)) out.push({ kind });
  }
  return out;
}

/**
 * Why a number field cannot be saved, or null. An emptied or non-numeric port
 * or time-out is refused here rather than stored as 0, which no server or
 * connection can use.
 */
export function portProblem(label: string, value: unknown, min = 1, max = 65535): string | null {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) return `${label} must be a whole number from ${min} to ${max}.`;
  return null;
}
