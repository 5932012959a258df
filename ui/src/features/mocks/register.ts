import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { addAccountSwitchParticipant, addRefreshedTokenPush } from '@/features/accounts';
import { registerTreeMenuEntry, setWorkspaceLoad } from '@/features/collections';
import { lazyView } from '@/components/lazyView';

const MockPanel = lazyView(() => import('./components/MockPanel'), 'MockPanel');
const MockSidebarSection = lazyView(() => import('./components/MockSidebarSection'), 'MockSidebarSection');

// The mock stores and their runtime load after the first frame (the start-up chain's mock
// step and the workspace load); an account switch loads them before it leaves, so its
// synchronous reset always reaches them.
type Stores = typeof import('./useMockStore') & typeof import('./useMockRuntimeStore');
let stores: Stores | null = null;
const loadStores = async (): Promise<Stores> => {
  if (stores) return stores;
  const [list, runtime] = await Promise.all([import('./useMockStore'), import('./useMockRuntimeStore')]);
  return (stores = { ...list, ...runtime });
};

let started = false;

/** The Mock Server tab, the sidebar's mock list, "Mock this collection", and the runtime events. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerTabPanel('mock', { Panel: MockPanel });
  registerSidebarPanel('mock', { Panel: MockSidebarSection });
  registerTreeMenuEntry({
    id: 'mock-collection',
    label: 'Mock this collection',
    shows: (node) => node.type === 'folder' && !node.parentId,
    run: (node) => void import('./actions').then((m) => m.mockFromCollection(node)),
  });
  if (started) return;
  started = true;
  setStartupStep('mockRuntime', async () => (await loadStores()).init());
  setWorkspaceLoad('mocks', async (workspaceId) => (await loadStores()).useMockStore.getState().loadForWorkspace(workspaceId));
  // A share reconnects with the token it holds: a refreshed one keeps it alive past the old one's expiry.
  addRefreshedTokenPush({
    label: 'live share tunnels',
    push: (token) => {
      if (stores) return stores.pushShareToken(token);
      void loadStores().then(
        (s) => s.pushShareToken(token),
        (err: unknown) => console.warn('Could not hand the live share tunnels the refreshed token:', err),
      );
    },
  });
  addAccountSwitchParticipant({
    leave: async () => {
      await loadStores();
    },
    reset() {
      stores?.useMockStore.getState().reset();
      stores?.useMockRuntimeStore.getState().reset();
    },
  });
}
