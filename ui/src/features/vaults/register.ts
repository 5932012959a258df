import { Key } from 'lucide-react';
import { configureSendSteps } from '@/services/send/steps';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { registerCreateMenuEntry } from '@/stores/workbench/createMenu';
import { registerPaletteCommand } from '@/stores/workbench/palette';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { addAccountSwitchParticipant } from '@/features/accounts';
import { setWorkspaceLoad } from '@/features/collections';
import { setVaultReferences } from '@/features/environments';
import { createVaultFromAnywhere, useVaultDialogs } from './useVaultDialogs';
import { useVaultStore } from './useVaultStore';
import { forgetVaultValues, reloadVaultValues, vaultReferencesInMemory } from './vaultValues';
import { lazyView } from '@/components/lazyView';

const VaultTabPanel = lazyView(() => import('./components/VaultTabPanel'), 'VaultTabPanel');
const VaultDialog = lazyView(() => import('./components/VaultDialog'), 'VaultDialog');
const VaultSidebarSection = lazyView(() => import('./components/VaultSidebarSection'), 'VaultSidebarSection');

let started = false;

/**
 * The vault tab, list and dialog; the vault list and the cached vault values
 * following the active workspace and account; and the send's vault step,
 * which reads the values afresh before each request is resolved.
 */
export function register(): void {
  registerTabPanel('vault', { Panel: VaultTabPanel });
  registerSidebarPanel('vault', { Panel: VaultSidebarSection });
  const openCreate = () => useVaultDialogs.getState().openCreate();
  registerCreateMenuEntry({ id: 'vault', section: 'workspace', label: 'Vault', Icon: Key, order: 20, run: openCreate });
  registerPaletteCommand({ id: 'new-vault', label: 'New Vault', Icon: Key, order: 110, run: createVaultFromAnywhere });
  registerWorkbenchOverlay({ id: 'vault-dialog', Component: VaultDialog });
  if (started) return;
  started = true;
  configureSendSteps({ reloadVaultValues });
  setWorkspaceLoad('vaults', async (workspaceId) => {
    await useVaultStore.getState().loadVaults(workspaceId);
    await reloadVaultValues(workspaceId);
  });
  addAccountSwitchParticipant({
    reset() {
      useVaultStore.getState().reset();
      forgetVaultValues();
    },
  });
  useWorkspaceStore.subscribe((s, prev) => {
    if (s.activeWorkspaceId !== prev.activeWorkspaceId && !s.activeWorkspaceId) useVaultStore.setState({ vaults: [] });
  });
  // Saved or deleted secrets and renamed vaults show in the variable fields at once.
  useVaultStore.subscribe((s, prev) => {
    if (s.unlockedLocal === prev.unlockedLocal && s.vaults === prev.vaults && s.secretsCache === prev.secretsCache) return;
    const ws = useWorkspaceStore.getState().activeWorkspaceId;
    if (ws) setVaultReferences(ws, vaultReferencesInMemory(ws));
  });
}
