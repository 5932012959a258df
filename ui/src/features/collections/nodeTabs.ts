import type { ComponentType } from 'react';

// Tabs that other areas add to the view of a folder or collection (the
// Authorization tab, for one). `after` names the built-in tab they follow.

export interface NodeTab {
  id: string;
  label: string;
  after: 'overview' | 'variables';
  Panel: ComponentType<{ nodeId: string }>;
}

const tabs: NodeTab[] = [];

export function registerNodeTab(tab: NodeTab): void {
  const i = tabs.findIndex((t) => t.id === tab.id);
  if (i >= 0) tabs[i] = tab;
  else tabs.push(tab);
}

export const nodeTabsAfter = (place: NodeTab['after']) => tabs.filter((t) => t.after === place);
