// The vaults area's public face.
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { addAccountSwitchParticipant } from '@/features/accounts';
import { setWorkspaceLoad } from '@/features/collections';
import { setVaultReferences } from '@/features/environments';
import { configureSendSteps } from '@/services/send';
import { VaultTabPanel } from './components/VaultTabPanel';
import { useVaultStore } from './useVaultStore';
import { forgetVaultValues, reloadVaultValues, vaultReferencesInMemory } from './vaultValues';

export type { VaultMeta } from './api';
export { useVaultStore } from './useVaultStore';
export { useVaultDialogs, openVaultTab, createVaultFromAnywhere } from './useVaultDialogs';
export { readVaultValues, reloadVaultValues, knownSecretValues } from './vaultValues';
export { VaultDialog } from './components/VaultDialog';
export { VaultSidebarSection } from './components/VaultSidebarSection';

let started = false;

/**
 * The vault tab; the vault list and the cached vault values following the
 * active workspace and account; and the send's vault step, which reads the
 * values afresh before each request is resolved.
 */
export function registerVaultKinds(): void {
  registerTabPanel('vault', { Panel: VaultTabPanel });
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
