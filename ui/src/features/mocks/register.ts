import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { addAccountSwitchParticipant, addRefreshedTokenPush } from '@/features/accounts';
import { registerTreeMenuEntry, setWorkspaceLoad } from '@/features/collections';
import { lazyView } from '@/components/lazyView';
import { mockFromCollection } from './actions';
import { useMockStore } from './useMockStore';
import { init, pushShareToken, useMockRuntimeStore } from './useMockRuntimeStore';

const MockPanel = lazyView(() => import('./components/MockPanel'), 'MockPanel');
const MockSidebarSection = lazyView(() => import('./components/MockSidebarSection'), 'MockSidebarSection');

let started = false;

/** The Mock Server tab, the sidebar's mock list, "Mock this collection", and the runtime events. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerTabPanel('mock', { Panel: MockPanel });
  registerSidebarPanel('mock', { Panel: MockSidebarSection });
  registerTreeMenuEntry({
    id: 'mock-collection',
    label: 'Mock this collection',
    shows: (node) => node.type === 'folder' && !node.parentId,
    run: (node) => void mockFromCollection(node),
  });
  if (started) return;
  started = true;
  setStartupStep('mockRuntime', init);
  setWorkspaceLoad('mocks', (workspaceId) => useMockStore.getState().loadForWorkspace(workspaceId));
  // A share reconnects with the token it holds: a refreshed one keeps it alive past the old one's expiry.
  addRefreshedTokenPush({ label: 'live share tunnels', push: pushShareToken });
  addAccountSwitchParticipant({
    reset() {
      useMockStore.getState().reset();
      useMockRuntimeStore.getState().reset();
    },
  });
}
