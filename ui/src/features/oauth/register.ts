import { installOAuth } from './install';

/** OAuth 2.0 profiles and tokens in request sends. */
export function register(): void {
  installOAuth();
}
