import { addAccountSwitchParticipant, addRefreshedTokenPush, useAppAuthStore } from '@/features/accounts';
import { setWorkspaceLoad } from '@/features/collections';
import { lazyView } from '@/components/lazyView';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { init, useTunnelRuntimeStore } from './tunnelRuntime';
import { useTunnelStore } from './useTunnelStore';

const TunnelTabPanel = lazyView(() => import('./components/TunnelTabPanel'), 'TunnelTabPanel');
const TunnelSidebarPanel = lazyView(() => import('./components/TunnelSidebarPanel'), 'TunnelSidebarPanel');
const AccountReservedSubdomains = lazyView(() => import('./components/AccountReservedSubdomains'), 'AccountReservedSubdomains');

let started = false;

/** The tunnel tab, the sidebar's tunnel list, live tunnel events and the reserved-subdomains dialog. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerTabPanel('tunnel', { Panel: TunnelTabPanel });
  registerSidebarPanel('tunnel', { Panel: TunnelSidebarPanel });
  registerWorkbenchOverlay({ id: 'reserved-subdomains', Component: AccountReservedSubdomains });
  if (started) return;
  started = true;
  setStartupStep('tunnelRuntime', () => init());
  setWorkspaceLoad('tunnels', async () => {
    await useTunnelStore.getState().loadForAccount(useAppAuthStore.getState().activeAccountId ?? '');
    await useTunnelRuntimeStore.getState().refreshAll();
  });
  addRefreshedTokenPush({ label: 'live tunnels', push: (token) => useTunnelRuntimeStore.getState().pushTunnelToken(token) });
  addAccountSwitchParticipant({
    // The account being left owns its running tunnels: they stop as that account.
    leave: (accountId) => useTunnelRuntimeStore.getState().stopAllStandalone(accountId ?? ''),
    reset() {
      useTunnelStore.getState().reset();
      useTunnelRuntimeStore.getState().reset();
    },
  });
}
