import { invoke } from '@/platform/invoke';
import type { AuthorizeResult, OAuth2ProfileRow, OAuth2TokenResult, OAuth2TokenRow } from './model/types';

// The native OAuth 2.0 commands, one operation each. Records go as the
// commands read them (camelCase keys, under `args` where the command takes one).

type Args = Record<string, unknown>;

export const oauth2Service = {
  loadProfiles: (workspaceId: string) => invoke<OAuth2ProfileRow[]>('load_oauth2_profiles', { workspaceId }),
  saveProfile: (args: Args) => invoke<void>('save_oauth2_profile', { args }),
  deleteProfile: (id: string) => invoke<void>('delete_oauth2_profile', { id }),
  authorize: (args: Args, waitId?: string) =>
    invoke<AuthorizeResult>('oauth2_authorize', waitId === undefined ? { args } : { args, waitId }),
  cancelAuthorize: (waitId: string) => invoke<void>('oauth2_cancel_authorize', { waitId }),
  exchangeCode: (args: Args) => invoke<OAuth2TokenResult>('oauth2_exchange_code', { args }),
  fetchToken: (args: Args) => invoke<OAuth2TokenResult>('oauth2_fetch_token', { args }),
  refreshToken: (args: Args) => invoke<OAuth2TokenResult>('oauth2_refresh_token', { args }),
  loadTokens: (workspaceId: string) => invoke<OAuth2TokenRow[]>('oauth2_get_tokens', { workspaceId }),
  saveTokens: (args: Args) => invoke<void>('oauth2_save_tokens', { args }),
  clearTokens: (profileId: string) => invoke<void>('oauth2_clear_tokens', { profileId }),
};
