import { defaultServerAddress } from './constants';
import type { AppAccount } from './types';

type Named = Pick<AppAccount, 'firstName' | 'lastName' | 'name' | 'email'>;

/** The account's name, else its e-mail, else "Account N" by its place (counted from 0). */
export function accountLabel(account: Named, index: number): string {
  const full = [account.firstName, account.lastName].filter((p) => p).join(' ');
  if (full) return full;
  if (account.name) return account.name;
  if (account.email) return account.email;
  return `Account ${index + 1}`;
}

export function accountInitials(account: Named): string {
  const first = account.firstName?.trim().charAt(0) ?? '';
  const last = account.lastName?.trim().charAt(0) ?? '';
  if (first || last) return (first + last).toUpperCase();
  const fallback = account.name?.trim().charAt(0) || account.email?.trim().charAt(0) || '';
  return fallback.toUpperCase();
}

export function serverHostLabel(serverBaseUrl: string | undefined): string {
  const text = (serverBaseUrl || defaultServerAddress()).trim();
  try {
    const host = new URL(text).host;
    if (host) return host;
  } catch {
    /* not a URL: shown as typed */
  }
  return text.replace(/^https?:\/\//i, '').replace(/\/$/, '');
}

/** The second line of an account row: its e-mail and its server. */
export function accountSubtitle(account: AppAccount): string {
  const server = account.companyAuth?.instanceName || serverHostLabel(account.serverBaseUrl);
  return [account.email, server].filter((p) => p).join(' · ');
}
