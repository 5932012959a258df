import { workspacesApi } from './api';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { reloadCollectionTree, useCollectionStore } from '@/features/collections';
import { openSingleTab, updateWorkspace } from '@/features/sync';

// What the workspace screens do beyond the store: deleting a workspace with
// its tabs, saving an edit, and opening the Workspaces tab.

export const openWorkspacesTab = () => openSingleTab('workspaces', 'Workspaces');

export async function deleteWorkspaceAndTabs(id: string): Promise<void> {
  const ids = new Set(useCollectionStore.getState().nodes.filter((n) => n.workspaceId === id).map((n) => n.id));
  await workspacesApi.deleteWorkspace(id);
  await reloadCollectionTree();
  const tabs = useRequestTabsStore.getState();
  for (const t of [...tabs.tabs]) if (t.collectionId && ids.has(t.collectionId)) tabs.removeTab(t.id);
  const ui = useUiStore.getState();
  for (const entry of [...ui.tabBarOrder]) {
    for (const nodeId of ids) if (entry.endsWith(nodeId)) ui.removeCollectionTab(entry);
  }
  const store = useWorkspaceStore.getState();
  const rest = store.workspaces.filter((w) => w.id !== id);
  const active = store.activeWorkspaceId === id ? (rest[0]?.id ?? null) : store.activeWorkspaceId;
  store.loadWorkspaces(rest, active);
}

export interface WorkspaceEdit {
  name: string;
  description: string;
  isPublic: boolean;
}

/** The visibility an edit gives: public when ticked, else team for a team workspace, else personal. */
export function editedVisibility(teamId: string | null | undefined, isPublic: boolean): 'public' | 'team' | 'personal' {
  if (isPublic) return 'public';
  return teamId ? 'team' : 'personal';
}

export async function saveWorkspaceEdit(id: string, edit: WorkspaceEdit): Promise<void> {
  const w = useWorkspaceStore.getState().workspaces.find((x) => x.id === id);
  if (!w) return;
  const patch = { name: edit.name.trim(), description: edit.description.trim() || null, visibility: editedVisibility(w.teamId, edit.isPublic), teamId: w.teamId ?? null };
  await updateWorkspace(id, patch);
}


/** Saves the workspace's own request settings by kind; none left is stored as none (absent would keep the stored ones). */
export async function updateWorkspaceSettings(id: string, settings: Record<string, Record<string, unknown>> | undefined): Promise<void> {
  await updateWorkspace(id, { settings: settings ?? {} });
}
