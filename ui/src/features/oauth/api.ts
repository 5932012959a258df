import { invoke } from '@/platform/invoke';
import type {
  AuthorizeArgs,
  ExchangeCodeArgs,
  FetchTokenArgs,
  RefreshTokenArgs,
  SaveOAuth2ProfileArgs,
  SaveTokensArgs,
} from '@/platform/commands.gen';
import type { AuthorizeResult, OAuth2TokenResult } from './model/types';

// The native OAuth 2.0 commands, one operation each. Records go as the
// commands read them (camelCase keys, under `args` where the command takes one).

export const oauth2Service = {
  loadProfiles: (workspaceId: string) => invoke('load_oauth2_profiles', { workspaceId }),
  saveProfile: (args: SaveOAuth2ProfileArgs) => (invoke('save_oauth2_profile', { args }) as Promise<void>),
  deleteProfile: (id: string) => (invoke('delete_oauth2_profile', { id }) as Promise<void>),
  authorize: (args: AuthorizeArgs, waitId?: string) =>
    (invoke('oauth2_authorize', waitId === undefined ? { args } : { args, waitId }) as Promise<AuthorizeResult>),
  cancelAuthorize: (waitId: string) => invoke('oauth2_cancel_authorize', { waitId }),
  exchangeCode: (args: ExchangeCodeArgs) => (invoke('oauth2_exchange_code', { args }) as Promise<OAuth2TokenResult>),
  fetchToken: (args: FetchTokenArgs) => (invoke('oauth2_fetch_token', { args }) as Promise<OAuth2TokenResult>),
  refreshToken: (args: RefreshTokenArgs) => (invoke('oauth2_refresh_token', { args }) as Promise<OAuth2TokenResult>),
  loadTokens: (workspaceId: string) => invoke('oauth2_get_tokens', { workspaceId }),
  saveTokens: (args: SaveTokensArgs) => (invoke('oauth2_save_tokens', { args }) as Promise<void>),
  clearTokens: (profileId: string) => (invoke('oauth2_clear_tokens', { profileId }) as Promise<void>),
};
