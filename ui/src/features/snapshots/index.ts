// Snapshots in the workbench: "Save snapshot" on a shown response, the
// snapshot rows under their requests in the collection tree, and the frozen
// responses of read-only snapshot tabs.
import { restoreSnapshotResponses, setSnapshotTabResponses, useSnapshotStore } from '@/features/history';
import { registerResponseAction, useResponseStore, type ShownResponse } from '@/features/requests';
import { registerTreeChildRows, setWorkspaceLoad } from '@/features/collections';
import { SaveSnapshotButton } from './SaveSnapshotButton';
import { snapshotRows } from './snapshotRows';

export { saveSnapshotFromTab } from './snapshotActions';

let installed = false;
export function installSnapshots(): void {
  if (installed) return;
  installed = true;
  setSnapshotTabResponses({
    get: (tabId) => useResponseStore.getState().byTabId[tabId],
    set: (tabId, response) => useResponseStore.getState().setResponse(tabId, response as ShownResponse),
  });
  registerResponseAction({ id: 'save-snapshot', Component: SaveSnapshotButton });
  registerTreeChildRows({ id: 'snapshots', subscribe: (onChange) => useSnapshotStore.subscribe(onChange), rows: snapshotRows });
  setWorkspaceLoad('snapshots', loadWorkspaceSnapshots);
}

/**
 * Once the workspace's stores load, snapshot tabs restored from the last run get their frozen
 * responses back (one after another, not waited for). A load after a pull also brings the tree
 * the snapshots the pull wrote.
 */
export async function loadWorkspaceSnapshots(workspaceId: string): Promise<void> {
  void restoreSnapshotResponses();
  await useSnapshotStore.getState().loadForWorkspace(workspaceId);
}
