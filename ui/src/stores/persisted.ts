// Local-storage helpers of the persisted stores: each writes the JSON text of
// {state, version} under a key that ends in the account id, or in "local"
// while no account is signed in.

export const accountSuffix = (accountId: string | null | undefined) => (accountId ? accountId : 'local');

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): { state: unknown; version: unknown } | null {
  const text = storage()?.getItem(key);
  if (text == null) return null;
  const parsed: unknown = JSON.parse(text);
  if (!parsed || typeof parsed !== 'object') return { state: null, version: undefined };
  const o = parsed as Record<string, unknown>;
  return { state: o.state, version: o.version };
}

export function writeStored(key: string, state: unknown, version: number): string {
  const text = JSON.stringify({ state, version });
  try {
    storage()?.setItem(key, text);
  } catch {
    // A full or blocked storage loses this write; the next change tries again.
  }
  return text;
}

export function readText(key: string): string | null {
  return storage()?.getItem(key) ?? null;
}

export function writeText(key: string, text: string): void {
  try {
    storage()?.setItem(key, text);
  } catch {
    // As above.
  }
}

export function removeKey(key: string): void {
  storage()?.removeItem(key);
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === 'object' && !Array.isArray(v);
