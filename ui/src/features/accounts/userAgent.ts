import { accountsApi } from './api';
import { CLIENT_LABEL } from './model/constants';

let cached: Promise<string> | null = null;

/** "brevane-desktop/VERSION (OS; ARCH)", computed once per run; never fails. */
export function getUserAgent(): Promise<string> {
  if (!cached) {
    cached = Promise.all([
      accountsApi.appVersion().catch(() => '0.0.0'),
      accountsApi.appDiagnostics().catch(() => null),
    ]).then(([version, diag]) => {
      const os = (diag && typeof diag.os === 'string' && diag.os) || 'unknown';
      const arch = (diag && typeof diag.arch === 'string' && diag.arch) || 'unknown';
      return `${CLIENT_LABEL}/${typeof version === 'string' ? version : '0.0.0'} (${os}; ${arch})`;
    });
  }
  return cached;
}

/** Tests only: forget the computed text. */
export function resetUserAgentForTests(): void {
  cached = null;
}
