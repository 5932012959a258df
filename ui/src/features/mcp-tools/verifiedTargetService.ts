import { apiCall, describeApiError } from '@/services/teamServer';

// The account's verified targets on the team server: the records by which it
// proves it owns a host before the program load-tests it. The cache is keyed
// by the lower-cased host.

export interface VerifiedTargetRecord {
  id: string;
  host: string;
  kind: string;
  method?: string | null;
  verifiedAt?: number | string | null;
  lastCheckedAt?: number | string | null;
  lastError?: string | null;
  createdAt?: number | string | null;
}

export interface CheckAnswer {
  id?: string | null;
  host: string;
  kind?: string;
  exempt?: boolean;
  verified?: boolean;
  verifiedVia?: string | null;
  instructions?: { dnsTxt?: { name: string; value: string } | null; httpFile?: { url: string; body: string } | null } | null;
}

const cache = new Map<string, Record<string, unknown>>();

async function call<T>(method: string, path: string, label: string, body?: unknown): Promise<T> {
  const r = await apiCall<T>(method, path, body);
  if (r.status < 200 || r.status > 299) throw new Error(`${label} failed (${r.status})${describeApiError(r)}`);
  return r.data;
}

export const verifiedTargetService = {
  cache,
  async check(target: string): Promise<CheckAnswer> {
    const a = await call<CheckAnswer>('POST', '/api/verified-targets/check', 'verify check', { target });
    if (a?.host) cache.set(a.host.toLowerCase(), { ...a, status: a.verified ? 'verified' : 'pending' });
    return a;
  },
  async verify(id: string): Promise<{ verified: boolean; method?: string | null; error?: string | null }> {
    return call('POST', `/api/verified-targets/${encodeURIComponent(id)}/verify`, 'verify');
  },
  async list(): Promise<VerifiedTargetRecord[]> {
    const list = await call<VerifiedTargetRecord[] | { targets?: VerifiedTargetRecord[] }>('GET', '/api/verified-targets', 'list');
    const records = Array.isArray(list) ? list : (list?.targets ?? []);
    for (const r of records) cache.set(r.host.toLowerCase(), { ...r, status: r.verifiedAt ? 'verified' : 'pending' });
    return records;
  },
  async remove(id: string): Promise<void> {
    await call('DELETE', `/api/verified-targets/${encodeURIComponent(id)}`, 'delete');
    for (const [host, r] of cache) if (r.id === id) cache.delete(host);
  },
};
