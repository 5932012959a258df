import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { lazyView } from '@/components/lazyView';
import { registerWorkbenchStandIn } from '@/stores/workbench/standIns';
import { useCompatStore } from '@/services/teamServerCompat';
import { migrateServerBaseUrls, serverInfoService } from './companySignIn';
import { useAppAuthStore } from './useAppAuthStore';
import { UpdateRequiredScreen } from './components/UpdateRequiredScreen';

/** True while the active account's server no longer serves this version of the program. */
function useClientOutdated(): boolean {
  const id = useAppAuthStore((s) => s.activeAccountId);
  return useCompatStore((s) => s.getState(id) === 'client_outdated');
}

const CompanySignInDialog = lazyView(() => import('./components/CompanySignInDialog'), 'CompanySignInDialog');
const InviteConfirmDialog = lazyView(() => import('./components/InviteConfirmDialog'), 'InviteConfirmDialog');
const LocalDataClaimDialog = lazyView(() => import('./components/LocalDataClaimDialog'), 'LocalDataClaimDialog');
const SignOutDialog = lazyView(() => import('./components/SignOutDialog'), 'SignOutDialog');

/** The account dialogs, the update-required screen, and the start-up refresh of each account's server information. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerWorkbenchStandIn({ id: 'update-required', useShown: useClientOutdated, Component: UpdateRequiredScreen });
  registerWorkbenchOverlay({ id: 'sign-out-dialog', Component: SignOutDialog });
  registerWorkbenchOverlay({ id: 'local-data-claim-dialog', Component: LocalDataClaimDialog });
  // A company sign-in and an invitation can arrive while the sign-in screen shows.
  registerWorkbenchOverlay({ id: 'company-sign-in-dialog', Component: CompanySignInDialog, place: 'app', order: 10 });
  registerWorkbenchOverlay({ id: 'invite-confirm-dialog', Component: InviteConfirmDialog, place: 'app', order: 11 });
  setStartupStep('refreshServerInfo', async () => {
    void serverInfoService.refreshAll();
    await migrateServerBaseUrls();
  });
}
