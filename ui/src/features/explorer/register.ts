import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { lazyView } from '@/components/lazyView';
import { addAccountSwitchParticipant } from '@/features/accounts';
import { addDatabaseScopeLoad, addSchemaChangeListener, setDatabaseTree, setSchemasEditor, useDbSessionStore } from '@/features/database';
import { refreshDatabase } from './explorerActions';
import { useDbExplorerStore } from './useDbExplorerStore';

const ExplorerTree = lazyView(() => import('./components/ExplorerTree'), 'ExplorerTree');
const ObjectTabPanel = lazyView(() => import('./components/ObjectTabPanel'), 'ObjectTabPanel');
const VisibilityEditor = lazyView(() => import('./components/DatabasesSchemasDialog'), 'VisibilityEditor');

/** The explorer tree of the Databases section, the object tabs, and the explorer's state per account. */
export function register(_context: RegistrationContext): void {
  setDatabaseTree(ExplorerTree);
  setSchemasEditor({
    Editor: VisibilityEditor,
    saved: (dsId) => void import('./components/DatabasesSchemasDialog').then((m) => m.showSavedVisibility(dsId)),
  });
  registerTabPanel('db-object', { Panel: ObjectTabPanel, layout: 'full' });
  addDatabaseScopeLoad((accountId) => useDbExplorerStore.getState().loadForAccount(accountId));
  addAccountSwitchParticipant({ reset: () => useDbExplorerStore.getState().reset() });
  addSchemaChangeListener((change) => void refreshDatabase(change.dsId, change.database));
  // A session the native side closed (its idle sweep) is not used again; the next read opens a new one.
  useDbSessionStore.subscribe((s, prev) => {
    if (s.sessionsById !== prev.sessionsById) useDbExplorerStore.getState().forgetClosedSessions();
  });
}
