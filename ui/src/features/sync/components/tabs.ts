import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';

/** Activates the open tab of a kind, or opens one with the given name, and shows the request area. */
export function openSingleTab(kind: string, name: string): string {
  const tabs = useRequestTabsStore.getState();
  const existing = tabs.tabs.find((t) => t.kind === kind);
  const id = existing ? existing.id : tabs.openTab({ kind, name });
  tabs.setActiveTab(id);
  useUiStore.getState().setActiveView('request');
  return id;
}

export const openTeamsTab = () => openSingleTab('teams', 'Teams');
