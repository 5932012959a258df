import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { lazyView } from '@/components/lazyView';
import { migrateServerBaseUrls, serverInfoService } from './companySignIn';

const CompanySignInDialog = lazyView(() => import('./components/CompanySignInDialog'), 'CompanySignInDialog');
const InviteConfirmDialog = lazyView(() => import('./components/InviteConfirmDialog'), 'InviteConfirmDialog');
const LocalDataClaimDialog = lazyView(() => import('./components/LocalDataClaimDialog'), 'LocalDataClaimDialog');
const SignOutDialog = lazyView(() => import('./components/SignOutDialog'), 'SignOutDialog');

/** The account dialogs, and the start-up refresh of each account's server information. */
export function register({ setStartupStep }: RegistrationContext): void {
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
