import { settingsService } from '@/services/settingsService';
import { readSyncLink } from '@/services/teamServer';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useCollectionStore, loadAccountWorkspaces, openRequestNode, reloadCollectionTree } from '@/features/collections';
import { activeAccount } from '@/features/accounts';
import { pullServerWorkspace } from './linking';
import { syncApi } from './api';

// Signing out deletes an account's local data; what the team server holds
// of it comes back at the next sign-in. What the page keeps in between is
// only where to find it: the server workspaces the account's workspaces were
// linked to, which one was active, and which items had tabs open (their ids,
// none of their content).
// Without such a note (another device, a fresh data folder) the account's
// default workspace still comes back: it has the same id wherever the account
// signs in, so its first sync finds its server workspace again.

export const SIGNED_OUT_PREFIX = 'signed_out_workspaces_';
const COLLECTION_ENTRY = 'collection:';

export interface ReturnEntry {
  serverId: string;
  name: string;
  visibility?: string;
  teamId?: string | null;
  active?: boolean;
}
export interface ReturnList {
  workspaces: ReturnEntry[];
  /** Open tabs by the item they show, in the order of the tab bar. */
  tabs: { nodeId: string; kind: 'request' | 'collection'; active?: boolean }[];
}

interface WorkspaceRow {
  id: string;
  name: string;
  visibility?: string | null;
  team_id?: string | null;
}

/** Notes where the account's synced work is before its local data goes. */
export async function rememberForReturn(accountId: string): Promise<void> {
  const rows = (await (syncApi.loadWorkspaces(accountId) as Promise<WorkspaceRow[]>)) ?? [];
  // The page's workspace and tabs are the account's only while it is the active one.
  const isActive = activeAccount()?.id === accountId;
  const activeId = isActive ? useWorkspaceStore.getState().activeWorkspaceId : null;
  const workspaces: ReturnEntry[] = [];
  for (const w of rows) {
    const serverId = await readSyncLink(w.id).catch(() => null);
    if (!serverId) continue;
    workspaces.push({ serverId, name: w.name, visibility: w.visibility ?? undefined, teamId: w.team_id ?? null, active: w.id === activeId });
  }
  if (workspaces.length === 0) return;
  const tabs: ReturnList['tabs'] = [];
  if (!isActive) {
    await settingsService.setSetting(SIGNED_OUT_PREFIX + accountId, JSON.stringify({ workspaces, tabs }));
    return;
  }
  const tabState = useRequestTabsStore.getState();
  const ui = useUiStore.getState();
  const activeTab = tabState.activeTabId;
  const requestTabs = new Map(tabState.tabs.filter((t) => t.collectionId).map((t) => [t.id, t.collectionId as string]));
  const order = ui.tabBarOrder.length ? ui.tabBarOrder : [...requestTabs.keys()];
  for (const entry of order) {
    if (entry.startsWith(COLLECTION_ENTRY)) tabs.push({ nodeId: entry.slice(COLLECTION_ENTRY.length), kind: 'collection', active: ui.activeView === 'collection' && ui.selectedCollectionNodeId === entry.slice(COLLECTION_ENTRY.length) });
    else if (requestTabs.has(entry)) tabs.push({ nodeId: requestTabs.get(entry)!, kind: 'request', active: ui.activeView !== 'collection' && entry === activeTab });
  }
  const list: ReturnList = { workspaces, tabs };
  await settingsService.setSetting(SIGNED_OUT_PREFIX + accountId, JSON.stringify(list));
}

export async function readReturnList(accountId: string): Promise<ReturnList | null> {
  const text = await settingsService.getSetting(SIGNED_OUT_PREFIX + accountId).catch(() => null);
  if (!text) return null;
  try {
    const v = JSON.parse(text) as ReturnList;
    return Array.isArray(v?.workspaces) && v.workspaces.length ? { workspaces: v.workspaces, tabs: Array.isArray(v.tabs) ? v.tabs : [] } : null;
  } catch {
    return null;
  }
}

/**
 * Brings the account's workspaces back from the team server after a sign-in
 * and reopens their tabs. A workspace that cannot be pulled stays on the list
 * for the next sign-in; when none came back, the account gets its default
 * workspace as any new one does.
 */
export async function returnToSignedOutWork(accountId: string, isCurrent: () => boolean): Promise<void> {
  const list = await readReturnList(accountId);
  if (!list) return;
  const left: ReturnEntry[] = [];
  let activeLocal: string | null = null;
  let any = false;
  for (const entry of list.workspaces) {
    if (!isCurrent()) return;
    try {
      const local = await pullServerWorkspace({ id: entry.serverId, name: entry.name, teamId: entry.teamId ?? null, visibility: entry.visibility });
      any = true;
      if (entry.active || !activeLocal) activeLocal = local;
    } catch (err) {
      console.warn(`Could not bring back workspace "${entry.name}" from the team server:`, err);
      left.push(entry);
    }
  }
  if (!isCurrent()) return;
  if (left.length) await settingsService.setSetting(SIGNED_OUT_PREFIX + accountId, JSON.stringify({ ...list, workspaces: left }));
  else await settingsService.removeSetting(SIGNED_OUT_PREFIX + accountId);
  if (!any) {
    await loadAccountWorkspaces(accountId, { createDefaultIfEmpty: true });
    return;
  }
  if (activeLocal) useWorkspaceStore.getState().setActiveWorkspace(activeLocal);
  await reloadCollectionTree();
  if (!isCurrent()) return;
  const nodes = useCollectionStore.getState();
  let activate: (() => void) | null = null;
  for (const tab of list.tabs) {
    const node = nodes.getNode(tab.nodeId);
    if (!node) continue;
    if (tab.kind === 'collection') {
      useUiStore.getState().openCollectionTab(node.id);
      if (tab.active) activate = () => useUiStore.getState().openCollectionTab(node.id);
    } else {
      const id = await openRequestNode(node);
      if (tab.active)
        activate = () => {
          useUiStore.getState().setActiveView('request');
          useRequestTabsStore.getState().setActiveTab(id);
        };
    }
  }
  activate?.();
}
