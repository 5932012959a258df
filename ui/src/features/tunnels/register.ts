import { addAccountSwitchParticipant, addRefreshedTokenPush, useAppAuthStore } from '@/features/accounts';
import { setWorkspaceLoad } from '@/features/collections';
import { lazyView } from '@/components/lazyView';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import type { RegistrationContext } from '@/stores/workbench/registration';

const TunnelTabPanel = lazyView(() => import('./components/TunnelTabPanel'), 'TunnelTabPanel');
const TunnelSidebarPanel = lazyView(() => import('./components/TunnelSidebarPanel'), 'TunnelSidebarPanel');
const AccountReservedSubdomains = lazyView(() => import('./components/AccountReservedSubdomains'), 'AccountReservedSubdomains');

// The tunnel stores and their runtime load after the first frame (the start-up chain's tunnel
// step and the workspace load); an account switch loads them before it leaves, so its
// synchronous reset always reaches them.
type Stores = typeof import('./useTunnelStore') & typeof import('./tunnelRuntime');
let stores: Stores | null = null;
const loadStores = async (): Promise<Stores> => {
  if (stores) return stores;
  const [list, runtime] = await Promise.all([import('./useTunnelStore'), import('./tunnelRuntime')]);
  return (stores = { ...list, ...runtime });
};

let started = false;

/** The tunnel tab, the sidebar's tunnel list, live tunnel events and the reserved-subdomains dialog. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerTabPanel('tunnel', { Panel: TunnelTabPanel });
  registerSidebarPanel('tunnel', { Panel: TunnelSidebarPanel });
  registerWorkbenchOverlay({ id: 'reserved-subdomains', Component: AccountReservedSubdomains });
  if (started) return;
  started = true;
  setStartupStep('tunnelRuntime', async () => (await loadStores()).init());
  setWorkspaceLoad('tunnels', async () => {
    const { useTunnelStore, useTunnelRuntimeStore } = await loadStores();
    await useTunnelStore.getState().loadForAccount(useAppAuthStore.getState().activeAccountId ?? '');
    await useTunnelRuntimeStore.getState().refreshAll();
  });
  addRefreshedTokenPush({
    label: 'live tunnels',
    push: (token) => {
      if (stores) return stores.useTunnelRuntimeStore.getState().pushTunnelToken(token);
      void loadStores().then(
        (s) => s.useTunnelRuntimeStore.getState().pushTunnelToken(token),
        (err: unknown) => console.warn('Could not hand the live tunnels the refreshed token:', err),
      );
    },
  });
  addAccountSwitchParticipant({
    // The account being left owns its running tunnels: they stop as that account.
    leave: async (accountId) => (await loadStores()).useTunnelRuntimeStore.getState().stopAllStandalone(accountId ?? ''),
    reset() {
      stores?.useTunnelStore.getState().reset();
      stores?.useTunnelRuntimeStore.getState().reset();
    },
  });
}
