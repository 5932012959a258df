// How a conflict reads: the fields that differ between my version and the
// server's, their display texts, the conflict's name and the suggested
// publish message.

export interface DiffRow {
  field: string;
  mine: unknown;
  server: unknown;
}

const IGNORED = new Set(['id', 'version', 'updatedAt', 'updatedBy', 'createdAt']);

export const REASON_TEXT: Record<string, string> = {
  version_mismatch: 'Someone else already changed this',
  deleted_on_server: 'Someone else deleted this',
  already_exists: 'Someone else created an element with this id',
  missing_parent: 'Its parent isn\u2019t on the server (deleted, or not published yet)',
};
export const reasonText = (reason: string) => REASON_TEXT[reason] ?? reason;

const isPlainObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function canonical(value: unknown): string | undefined {
  const sortDeep = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(sortDeep);
    if (isPlainObject(v)) return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortDeep(v[k])]));
    return v;
  };
  try {
    return JSON.stringify(isPlainObject(value) ? sortDeep(value) : value);
  } catch {
    return String(value);
  }
}

export function diffPayloads(mine: unknown, server: unknown): DiffRow[] {
  const a = isPlainObject(mine) ? mine : {};
  const b = isPlainObject(server) ? server : {};
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  const rows: DiffRow[] = [];
  for (const field of keys) {
    if (IGNORED.has(field)) continue;
    const x = field in a ? canonical(a[field]) : undefined;
    const y = field in b ? canonical(b[field]) : undefined;
    if (x !== y) rows.push({ field, mine: a[field], server: b[field] });
  }
  return rows.sort((p, q) => p.field.localeCompare(q.field));
}

export function formatDiffValue(value: unknown): string {
  if (value === undefined) return '\u2014';
  if (value === null) return 'null';
  if (typeof value === 'string') return value === '' ? '(empty)' : value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  try {
    return JSON.stringify(value, null, 2);
  } catch {
    return String(value);
  }
}

export function conflictLabel(c: { name?: string | null; myPayload?: unknown; serverPayload?: unknown; entityType: string; entityId: string }): string {
  if (c.name) return c.name;
  const payload = (isPlainObject(c.myPayload) ? c.myPayload : isPlainObject(c.serverPayload) ? c.serverPayload : null) as Record<string, unknown> | null;
  if (payload && typeof payload.name === 'string' && payload.name) return payload.name;
  const id = payload && typeof payload.id === 'string' ? payload.id : c.entityId;
  return `${c.entityType} ${id}`.trim();
}

const TYPE_WORD: Record<string, string> = {
  workspace: 'workspace',
  item: 'item',
  environment: 'environment',
  oauth2_profile: 'OAuth2 profile',
  snapshot: 'snapshot',
  vault: 'vault item',
  mock: 'mock',
  mock_scenario: 'mock scenario',
};
const VERB: Record<string, string> = { created: 'Add', updated: 'Update', deleted: 'Remove' };

export function suggestPublishMessage(changes: { action: string; entityType: string }[]): string {
  const groups = new Map<string, { verb: string; type: string; n: number }>();
  for (const c of changes) {
    const key = `${c.action}\u0000${c.entityType}`;
    const g = groups.get(key) ?? { verb: VERB[c.action] ?? c.action, type: TYPE_WORD[c.entityType] ?? c.entityType, n: 0 };
    g.n++;
    groups.set(key, g);
  }
  return [...groups.values()]
    .map((g, i) => {
      const text = `${g.verb} ${g.n} ${g.type}${g.n === 1 ? '' : 's'}`;
      return i === 0 ? text.charAt(0).toUpperCase() + text.slice(1) : text.charAt(0).toLowerCase() + text.slice(1);
    })
    .join(', ');
}

/** The invite token inside a pasted link or text: the first UUID, as written. */
export function inviteToken(text: string): string | null {
  const m = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i.exec(text);
  return m ? m[0] : null;
}
