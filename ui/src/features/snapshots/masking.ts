// What a snapshot keeps of a send, made safe to sync: every text that holds a
// secret value the vaults have in memory shows the mask instead, as history
// keeps it. One- and two-character values are left alone: they would mask
// unrelated text everywhere.

export const MASK = '[REDACTED]';

function usable(secrets: readonly string[]): string[] {
  return [...new Set(secrets.filter((s) => typeof s === 'string' && s.length >= 3))].sort((a, b) => b.length - a.length);
}

/** A copy of `value` whose texts have every known secret masked; keys, numbers and flags stay. */
export function maskSecretsDeep<T>(value: T, secrets: readonly string[]): T {
  const list = usable(secrets);
  if (list.length === 0) return value;
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') {
      let out = v;
      for (const s of list) if (out.includes(s)) out = out.split(s).join(MASK);
      return out;
    }
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    return v;
  };
  return walk(value) as T;
}
