import { STATE_PREFIX } from './constants';
import type { AppAuthConfig } from './types';

/** The identity service's authorization URL for one standard sign-in. */
export function buildAuthUrl(config: Pick<AppAuthConfig, 'auth_url' | 'client_id' | 'redirect_uri' | 'scope'>, nonce: string): string {
  const query = new URLSearchParams();
  query.append('client_id', config.client_id);
  query.append('redirect_uri', config.redirect_uri);
  query.append('response_type', 'code');
  query.append('scope', config.scope);
  query.append('state', STATE_PREFIX + nonce);
  return `${config.auth_url}?${query.toString()}`;
}
