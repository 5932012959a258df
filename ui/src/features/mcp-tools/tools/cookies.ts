import { cookieService, type CookieRecord } from '@/features/cookies';
import { showNotification } from '@/stores/useNotificationStore';
import { invalidArgs } from '../host/errors';
import { requireWorkspaceContext } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, toolResult } from '../host/result';
import { bool, obj, str } from './schemas';

// The signed-in account's cookie jar, as the cookies dialog shows it; values
// are never handed out.

export const normalizeDomain = (d: string) => d.trim().toLowerCase().replace(/^\.+/, '');

export function cookieMatches(cookieDomain: string, filter: string, subdomains = true): boolean {
  const want = normalizeDomain(filter);
  if (!want) return false;
  const have = normalizeDomain(cookieDomain);
  return have === want || (subdomains && have.endsWith(`.${want}`));
}

const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';

export const cookieTools: ToolDefinition[] = [
  {
    name: 'list_cookies',
    description:
      "Lists the signed-in account's stored (non-expired) cookies grouped by domain. Values are always masked; execute_request sends the real ones automatically.",
    inputSchema: obj({ domain: str('Only cookies stored for this domain or its subdomains, e.g. "example.com". Omit for all domains.') }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      const { accountId } = requireWorkspaceContext();
      let cookies: CookieRecord[] = (await cookieService.getCookies(null, accountId)) ?? [];
      if (!blank(args.domain)) cookies = cookies.filter((c) => cookieMatches(c.domain, String(args.domain)));
      const groups = new Map<string, unknown[]>();
      for (const c of cookies) {
        const d = normalizeDomain(c.domain);
        if (!groups.has(d)) groups.set(d, []);
        groups.get(d)!.push({
          name: c.name,
          value: c.value ? MASK : '',
          path: c.path || '/',
          secure: c.secure,
          httpOnly: c.http_only,
          sameSite: c.same_site,
          expiresAt: c.expires_at,
          createdAt: c.created_at,
        });
      }
      const domains = [...groups.keys()].sort().map((domain) => ({ domain, cookies: groups.get(domain) }));
      return toolResult({ total: cookies.length, domains });
    },
  },
  {
    name: 'delete_cookies',
    description:
      'Deletes stored cookies of the signed-in account: those of one `domain` (and, by default, its subdomains), optionally only the cookie called `name`; or every cookie with `all: true`. Exactly one of `domain`/`all` is required.',
    inputSchema: obj({
      domain: str('Delete cookies stored for this domain, e.g. "example.com".', { minLength: 1 }),
      all: bool('Set to true to delete every stored cookie of the account.'),
      name: str('Only delete cookies with this name (requires `domain`).', { minLength: 1 }),
      includeSubdomains: bool('With `domain`: also delete cookies stored for its subdomains. Defaults to true.'),
    }),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      const { accountId } = requireWorkspaceContext();
      const hasDomain = !blank(args.domain);
      const all = args.all === true;
      if (hasDomain === all) throw invalidArgs('Pass exactly one of `domain` or `all: true`.');
      if (typeof args.name === 'string' && !hasDomain) throw invalidArgs('`name` requires `domain`.');
      let chosen = (await cookieService.getCookies(null, accountId)) ?? [];
      if (hasDomain) chosen = chosen.filter((c) => cookieMatches(c.domain, String(args.domain), args.includeSubdomains !== false));
      if (typeof args.name === 'string') chosen = chosen.filter((c) => c.name === args.name);
      for (const c of chosen) await cookieService.deleteCookie(c.domain, c.name, c.path || '/', accountId);
      const n = chosen.length;
      showNotification(`AI deleted ${n} cookie${n === 1 ? '' : 's'}`);
      return toolResult({ deletedCount: n, domains: [...new Set(chosen.map((c) => normalizeDomain(c.domain)))].sort() });
    },
  },
];
