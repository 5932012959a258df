export { cookieService } from './cookieService';
export type { CookieRecord } from './api';
