import { Boxes } from 'lucide-react';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { useUiStore } from '@/stores/useUiStore';
import { registerCreateMenuEntry } from '@/stores/workbench/createMenu';
import { openWorkspacesTab } from './workspaceActions';
import { lazyView } from '@/components/lazyView';

const WorkspacesTab = lazyView(() => import('./components/WorkspacesTab'), 'WorkspacesTab');

/** The Workspaces tab, and the New menu's "Workspace" that opens it asking for a new one. */
export function register(): void {
  registerTabPanel('workspaces', { Panel: WorkspacesTab });
  registerCreateMenuEntry({
    id: 'workspace',
    section: 'workspace',
    label: 'Workspace',
    Icon: Boxes,
    order: 30,
    run: () => {
      openWorkspacesTab();
      useUiStore.getState().triggerWorkspacesCreate();
    },
  });
}
