export { cookieService } from './cookieService';
export type { CookieRecord } from './api';
export { CookiesDialog, normalizeAllowedDomain } from './components/CookiesDialog';
