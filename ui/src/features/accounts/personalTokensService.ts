import { apiCallOk } from './teamServerClient';

export interface PersonalAccessToken {
  id: string;
  name: string;
  prefix: string;
  scope: 'read_write' | 'read' | string;
  expiresAt?: string | number | null;
  lastUsedAt?: string | number | null;
}

export interface CreatedToken {
  token: string;
}

/** `expiresInDays` from the days field: none for empty, 0 or unreadable text. */
export function daysFromText(text: string): number | undefined {
  const t = text.trim();
  if (!t) return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n === 0) return undefined;
  return n;
}

export const personalTokensService = {
  async list(): Promise<PersonalAccessToken[]> {
    const data = await apiCallOk<unknown>('GET', '/api/me/tokens');
    return Array.isArray(data) ? (data as PersonalAccessToken[]) : [];
  },
  async create(name: string, scope: string, daysText: string): Promise<CreatedToken> {
    const days = daysFromText(daysText);
    const body: Record<string, unknown> = { name: name.trim(), scope };
    if (days !== undefined) body.expiresInDays = days;
    const data = await apiCallOk<CreatedToken>('POST', '/api/me/tokens', body);
    return data ?? { token: '' };
  },
  async revoke(id: string): Promise<void> {
    await apiCallOk('DELETE', `/api/me/tokens/${id}`);
  },
};

export function formatTokenDate(value: string | number | null | undefined): string {
  if (value === undefined || value === null || value === '') return 'never';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return 'never';
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}
