// The accounts area's public face: what the shell and other features may use.
export type { AppAccount, CompanyAuth, AccountProfile, AppAuthState } from './model/types';
export { hasProfile, isCompanyAccount } from './model/types';
export {
  useAppAuthStore,
  useActiveAccount,
  useHasAccounts,
  activeAccount,
  pendingSignInNonce,
  clearPendingSignInNonce,
  setPendingServerBaseUrl,
} from './useAppAuthStore';
export { getUserAgent } from './userAgent';
export { accountLabel, accountInitials, serverHostLabel } from './model/labels';
export { defaultServerAddress, CLIENT_PROTOCOL } from './model/constants';
export { initAccounts, runPendingAccountIdMoves } from './accountsStartup';
export { addRefreshedTokenPush, setAccountHooks } from './accountHooks';
export { useCompanySsoDialogStore, useSignOutDialogStore, useLocalDataClaimStore } from './useAccountDialogs';
export { useServerInfoStore, useServerCapability } from './useServerInfoStore';
export { apiCall, OutdatedClientError } from './teamServerClient';
export { openExternalUrl } from './signInService';
export { AccountAvatar } from './components/AccountAvatar';
export { AccountMenu } from './components/AccountMenu';
export { SignInScreen } from './components/SignInScreen';
export { UpdateRequiredScreen } from './components/UpdateRequiredScreen';
export { registerDeepLinkHandler, setCompanyLinkTargets } from './deepLinks';
export {
  addAccountSwitchParticipant,
  addDefaultWorkspaceHold,
  addSignOutStep,
  followActiveAccount,
  noteInitialAccount,
  prepareAccountSwitch,
  signOutAccount,
  switchToAccount,
} from './accountSwitch';
export { backfillAccountProfiles, loadAccountProfile } from './profileService';
export { checkLocalDataClaim } from './localDataClaim';
export {
  CompanyAuthError,
  companyRequest,
  discoverServer,
  inviteHooks,
  migrateServerBaseUrls,
  serverInfoService,
} from './companySignIn';
