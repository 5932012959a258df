import { create } from 'zustand';
import type { VaultMeta } from './api';
import { useVaultStore } from './useVaultStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';

// Which vault dialog is open, so the sidebar, the menus and the vault tab all
// open the same one.

interface VaultDialogs {
  editing: { vault: VaultMeta | null } | null;
  /** The mounted dialog hosts, oldest first; the first draws the dialog. */
  hosts: string[];
  openCreate(): void;
  openEdit(vault: VaultMeta): void;
  close(): void;
  /** Adds a host; answers its removal. */
  addHost(id: string): () => void;
}

export const useVaultDialogs = create<VaultDialogs>()((set) => ({
  editing: null,
  hosts: [],
  openCreate: () => set({ editing: { vault: null } }),
  openEdit: (vault) => set({ editing: { vault } }),
  close: () => set({ editing: null }),
  addHost: (id) => {
    set((s) => ({ hosts: [...s.hosts.filter((h) => h !== id), id] }));
    return () => set((s) => ({ hosts: s.hosts.filter((h) => h !== id) }));
  },
}));

/** "New Vault" from anywhere: the vault list comes into view with the dialog. */
export function createVaultFromAnywhere(): void {
  const ui = useUiStore.getState();
  ui.setSidebarOpen(true);
  ui.setActiveSidebarModule('vault');
  useVaultDialogs.getState().openCreate();
}

/** Brings the vault's tab forward, or opens one, and shows the tab view. */
export function openVaultTab(vaultId: string): void {
  const tabs = useRequestTabsStore.getState();
  const vault = useVaultStore.getState().vaults.find((v) => v.id === vaultId);
  const open = tabs.tabs.find((t) => t.kind === 'vault' && t.meta?.vaultId === vaultId);
  const id = open ? open.id : tabs.openTab({ kind: 'vault', name: vault?.name ?? 'Vault', meta: { vaultId } });
  tabs.setActiveTab(id);
  useUiStore.getState().setActiveView('request');
}

export function renameVaultTabs(vaultId: string, name: string): void {
  const tabs = useRequestTabsStore.getState();
  for (const t of tabs.tabs) if (t.kind === 'vault' && t.meta?.vaultId === vaultId) tabs.updateTab(t.id, { name });
}

export function closeVaultTabs(vaultId: string): void {
  const tabs = useRequestTabsStore.getState();
  for (const t of tabs.tabs) if (t.kind === 'vault' && t.meta?.vaultId === vaultId) tabs.removeTab(t.id);
}
