// The accounts area's only way to the native side.
import { invoke } from '@/platform/invoke';
import { listen, type UnlistenFn } from '@/platform/events';
import { openLink } from '@/platform/opener';
import type { AppAuthConfig, TokenResponse } from './model/types';

export interface StoredTokens {
  accessToken: string;
  refreshToken: string | null;
}

export interface HttpAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
  isBase64: boolean;
}

export interface HttpCall {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string;
  options?: Record<string, unknown>;
}

export interface ServiceEndpoints {
  server_url: string;
  identity_url: string;
}

export interface ReassignResult {
  workspaces: number;
  vaultsRekeyed: number;
  vaultsFailed: string[];
  dataSourceSshKeysFailed: string[];
}

export interface LocalDataSummary {
  workspaces: number;
  vaults: number;
  dataSources: number;
}

export const accountsApi = {
  getAppAuthConfig: () => invoke<AppAuthConfig>('get_app_auth_config'),
  getServiceEndpoints: () => invoke<ServiceEndpoints>('app_auth_endpoints'),
  refreshAppToken: (refreshToken: string, accountId?: string) => invoke<TokenResponse>('refresh_app_token', { refreshToken, accountId: accountId ?? null }),
  debugLog: (msg: string) => invoke<null>('debug_log', { msg }),

  saveTokens: (accountId: string, accessToken: string, refreshToken: string | undefined) =>
    invoke<null>('app_auth_save_tokens', { accountId, accessToken, refreshToken: refreshToken ?? null }),
  loadTokens: (accountId: string) => invoke<StoredTokens | null>('app_auth_load_tokens', { accountId }),
  moveTokens: (from: string, to: string) => invoke<boolean>('app_auth_move_tokens', { from, to }),
  deleteTokens: (accountId: string) => invoke<null>('app_auth_delete_tokens', { accountId }),

  httpRequest: (call: HttpCall) =>
    invoke<HttpAnswer>('http_request', {
      method: call.method,
      url: call.url,
      headers: call.headers ?? {},
      body: call.body ?? null,
      options: call.options ?? null,
    }),

  appVersion: () => invoke<string>('plugin:app|version'),
  appDiagnostics: () => invoke<{ os?: string; arch?: string }>('app_diagnostics'),

  reassignAccountData: (from: string | null, to: string) =>
    invoke<ReassignResult>('reassign_account_data', { from, to }),
  deleteAccountData: (accountId: string) => invoke<null>('delete_account_data', { accountId }),
  localDataSummary: () => invoke<LocalDataSummary>('local_data_summary'),
  loadWorkspaces: (accountId: string) => invoke<unknown>('load_workspaces', { accountId }),
  unpushedChanges: (workspaceId: string) => invoke<unknown>('changelog_unpushed', { workspaceId }),
  dedupeWorkspaces: () => invoke<string[]>('dedupe_workspaces'),
  dbCloseAll: (accountId: string) => invoke<unknown>('db_close_all', { accountId }),

  takeLaunchDeepLink: () => invoke<string[] | null>('take_launch_deep_link'),
  onDeepLink: (handler: (urls: string[]) => void): Promise<UnlistenFn> =>
    listen<unknown>('deep-link://new-url', (e) => {
      const urls = Array.isArray(e.payload) ? e.payload.filter((u): u is string => typeof u === 'string') : [];
      handler(urls);
    }),

  openExternalUrl: (url: string) => openLink(url),
};
