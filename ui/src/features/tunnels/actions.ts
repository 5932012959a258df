// Opening, creating and renaming tunnels across the tabs and the sidebar.
import { activeAccount } from '@/features/accounts';
import { renameTabsWhere, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import type { TunnelDefinition } from './api';
import { useTunnelStore } from './useTunnelStore';

export function openTunnelTab(tunnelId: string): void {
  const tabs = useRequestTabsStore.getState();
  const t = useTunnelStore.getState().getTunnel(tunnelId);
  const open = tabs.tabs.find((x) => x.kind === 'tunnel' && x.meta?.tunnelId === tunnelId);
  const id = open ? open.id : tabs.openTab({ kind: 'tunnel', name: t?.name ?? 'New Tunnel', meta: { tunnelId } });
  tabs.setActiveTab(id);
  useUiStore.getState().setActiveView('request');
}

export function createTunnel(): void {
  const now = Date.now();
  const t: TunnelDefinition = {
    id: crypto.randomUUID(),
    accountId: activeAccount()?.id ?? '',
    name: 'New Tunnel',
    localHost: 'localhost',
    localPort: 3000,
    requestedSubdomain: '',
    subdomain: '',
    publicUrl: '',
    sortOrder: useTunnelStore.getState().tunnels.length,
    createdAt: now,
    updatedAt: now,
  };
  useTunnelStore.getState().addTunnel(t);
  openTunnelTab(t.id);
  useUiStore.getState().setActiveSidebarModule('tunnel');
}

export function renameTunnel(id: string, name: string): void {
  useTunnelStore.getState().updateTunnel(id, { name });
  renameTunnelTabs(id, name);
}

/** Shows a tunnel's new name on its open tabs, leaving their unsaved marks as they were. */
export const renameTunnelTabs = (id: string, name: string): void => renameTabsWhere((t) => t.kind === 'tunnel' && t.meta?.tunnelId === id, name);

export function closeTunnelTabs(id: string): void {
  const tabs = useRequestTabsStore.getState();
  for (const tab of tabs.tabs) if (tab.kind === 'tunnel' && tab.meta?.tunnelId === id) tabs.removeTab(tab.id);
}

// The account menu opens the reserved-subdomains dialog through this event,
// so the accounts area needs nothing of this one.
export const OPEN_RESERVED_SUBDOMAINS = 'brevane:open-reserved-subdomains';
