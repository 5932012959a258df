// The accounts area's only way to the native side.
import { invoke } from '@/platform/invoke';
import type { HttpRequestOptions } from '@/platform/commands.gen';
import { listen, type UnlistenFn } from '@/platform/events';
import { openLink } from '@/platform/opener';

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
  options?: HttpRequestOptions;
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
  getAppAuthConfig: () => invoke('get_app_auth_config'),
  getServiceEndpoints: () => (invoke('app_auth_endpoints') as Promise<ServiceEndpoints>),
  refreshAppToken: (refreshToken: string, accountId?: string) => invoke('refresh_app_token', { refreshToken, accountId: accountId ?? null }),
  debugLog: (msg: string) => invoke('debug_log', { msg }),

  saveTokens: (accountId: string, accessToken: string, refreshToken: string | undefined) =>
    invoke('app_auth_save_tokens', { accountId, accessToken, refreshToken: refreshToken ?? null }),
  loadTokens: (accountId: string) => (invoke('app_auth_load_tokens', { accountId }) as Promise<StoredTokens | null>),
  moveTokens: (from: string, to: string) => invoke('app_auth_move_tokens', { from, to }),
  deleteTokens: (accountId: string) => invoke('app_auth_delete_tokens', { accountId }),

  httpRequest: (call: HttpCall) =>
    invoke('http_request', {
      method: call.method,
      url: call.url,
      headers: call.headers ?? {},
      body: call.body ?? null,
      options: call.options ?? null,
    }),

  appVersion: () => invoke<string>('plugin:app|version'),
  appDiagnostics: () => invoke('app_diagnostics'),

  reassignAccountData: (from: string | null, to: string) =>
    invoke('reassign_account_data', { from, to }),
  deleteAccountData: (accountId: string) => (invoke('delete_account_data', { accountId }) as Promise<null>),
  localDataSummary: () => invoke('local_data_summary'),
  loadWorkspaces: (accountId: string) => (invoke('load_workspaces', { accountId }) as Promise<unknown>),
  unpushedChanges: (workspaceId: string) => (invoke('changelog_unpushed', { workspaceId }) as Promise<unknown>),
  dedupeWorkspaces: () => invoke('dedupe_workspaces'),
  dbCloseAll: (accountId: string) => (invoke('db_close_all', { accountId }) as Promise<unknown>),

  takeLaunchDeepLink: () => invoke('take_launch_deep_link'),
  onDeepLink: (handler: (urls: string[]) => void): Promise<UnlistenFn> =>
    listen<unknown>('deep-link://new-url', (e) => {
      const urls = Array.isArray(e.payload) ? e.payload.filter((u): u is string => typeof u === 'string') : [];
      handler(urls);
    }),

  openExternalUrl: (url: string) => openLink(url),
};
