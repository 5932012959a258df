export const STORAGE_KEY = 'brevane-app-auth';
export const STORAGE_VERSION = 4;
export const STATE_PREFIX = 'brevane-desktop:v1:';
export const CLIENT_LABEL = 'brevane-desktop';
export const CLIENT_PROTOCOL = '2';
export const REQUEST_TABS_PREFIX = 'brevane-request-tabs_';
export const UI_LAYOUT_PREFIX = 'brevane-ui_';
export const LOCAL_DATA_CLAIM_SETTING = 'local_data_claim_resolved';
export const UNATTACHED = '__unattached__';

/** Built-in addresses of the maker's services; the native side may point them elsewhere at start. */
export const BUILT_IN_SERVER_ADDRESS = 'https://api.brevane.app';
export const BUILT_IN_IDENTITY_API = 'https://id.brevane.app';
/** Where the public team server lived before it moved to the built-in address. */
export const FORMER_SERVER_ADDRESS = 'https://sync.brevane.app';

const endpoints = { server: BUILT_IN_SERVER_ADDRESS, identityApi: BUILT_IN_IDENTITY_API };

export function defaultServerAddress(): string {
  return endpoints.server;
}

export function identityApiOrigin(): string {
  return endpoints.identityApi;
}

export function profileEndpoint(): string {
  return `${endpoints.identityApi.replace(/\/+$/, '')}/id/user/profile/info`;
}

/** Called once at start with the addresses the native side was started with. */
export function setServiceEndpoints(next: { server?: string; identityApi?: string }): void {
  if (next.server) endpoints.server = next.server.replace(/\/+$/, '');
  if (next.identityApi) endpoints.identityApi = next.identityApi.replace(/\/+$/, '');
}
