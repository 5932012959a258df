// The vaults area's public face.
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useAppAuthStore } from '@/features/accounts';
import { VaultTabPanel } from './components/VaultTabPanel';
import { useVaultStore } from './useVaultStore';

export type { VaultMeta } from './api';
export { useVaultStore } from './useVaultStore';
export { useVaultDialogs, openVaultTab } from './useVaultDialogs';
export { readVaultValues, knownSecretValues } from './vaultValues';
export { VaultDialog } from './components/VaultDialog';
export { VaultSidebarSection } from './components/VaultSidebarSection';

let started = false;

/** The vault tab, and the vault list following the active workspace and account. */
export function registerVaultKinds(): void {
  registerTabPanel('vault', { Panel: VaultTabPanel });
  if (started) return;
  started = true;
  const load = () => {
    const ws = useWorkspaceStore.getState().activeWorkspaceId;
    if (ws) useVaultStore.getState().loadVaults(ws).catch((e: unknown) => console.error('Workspace-scoped store load step failed:', e));
    else useVaultStore.setState({ vaults: [] });
  };
  useWorkspaceStore.subscribe((s, prev) => {
    if (s.activeWorkspaceId !== prev.activeWorkspaceId) load();
  });
  useAppAuthStore.subscribe((s, prev) => {
    if (s.activeAccountId === prev.activeAccountId) return;
    useVaultStore.getState().reset();
    load();
  });
  load();
}
