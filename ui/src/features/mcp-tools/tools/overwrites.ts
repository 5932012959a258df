// Which parts of stored content an update would replace. Filling an empty
// field or adding rows and keys loses nothing; changing or dropping what is
// there does.

const isEmpty = (v: unknown) =>
  v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0) || (typeof v === 'object' && !Array.isArray(v) && Object.keys(v as object).length === 0);

const stable = (v: unknown): string => JSON.stringify(v ?? null);

/** A stored value that is there and differs from what would take its place. */
export const replaces = (stored: unknown, next: unknown) => !isEmpty(stored) && stable(stored) !== stable(next);

type Row = { key?: string; value?: string };
/** Rows: a stored row whose key and value are not kept among the new rows. */
export function dropsRows(stored: Row[] | undefined, next: Row[] | undefined): boolean {
  const kept = new Set((next ?? []).map((r) => `${r.key ?? ''}\u0000${r.value ?? ''}`));
  return (stored ?? []).some((r) => ((r.key ?? '') !== '' || (r.value ?? '') !== '') && !kept.has(`${r.key ?? ''}\u0000${r.value ?? ''}`));
}

/** A map: a stored key whose value would change or go. */
export function dropsKeys(stored: Record<string, unknown> | null | undefined, next: Record<string, unknown> | null | undefined): boolean {
  return Object.entries(stored ?? {}).some(([k, v]) => !isEmpty(v) && stable(v) !== stable((next ?? {})[k]));
}
