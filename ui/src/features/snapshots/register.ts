import { setWorkspaceLoad } from '@/features/collections';

/**
 * "Save snapshot" on shown responses, snapshot rows in the tree, frozen responses of snapshot
 * tabs. Their code (with the response store and the history it reaches) joins at the first
 * workspace load, after the first frame, which is also when the first snapshots arrive.
 */
export function register(): void {
  setWorkspaceLoad('snapshots', async (workspaceId) => {
    const snapshots = await import('./index');
    snapshots.installSnapshots();
    await snapshots.loadWorkspaceSnapshots(workspaceId);
  });
}
