// What saving the data-source editor does with the secret inputs, and the
// checks of its number fields.
import type { PasswordMode, SecretKind } from '../service/types';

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
