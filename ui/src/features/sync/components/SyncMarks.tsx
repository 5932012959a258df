import { Suspense, useMemo, useState, type ReactNode } from 'react';
import { Box, Button } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { AlertTriangle } from 'lucide-react';
import { formatRelativeTime } from '@/services/formatRelativeTime';
import { readSyncLink } from '@/services/teamServer';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { TabBannerProps, TabMarks } from '@/stores/tabMarks';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { TreeRowMarkSource } from '@/features/collections';
import { refreshConflicts, reloadTabFromItem, takeServer } from '../engine';
import { entityKey, useSyncStatusStore, useUnpushedStore, type SyncConflict } from '../useSyncStatusStore';
import { lazyView } from '@/components/lazyView';
import { OpenedOnce } from '@/components/OpenedOnce';

const ConflictResolutionDialog = lazyView(() => import('./ConflictResolutionDialog'), 'ConflictResolutionDialog');

// Where sync shows itself beside the collections: the unsaved marks of
// changes not pushed yet and the conflict tooltips of the tab bar, the warning
// after a tree row's name, and the banner over a request tab whose request
// changed on the server.

const itemConflict = (list: SyncConflict[], id: string | undefined) =>
  id ? list.find((c) => c.entityType === 'item' && c.entityId === id) : undefined;

type WithActor = SyncConflict & { serverUpdatedByName?: string | null };

const changedText = (c: SyncConflict) =>
  `Changed on the server by ${c.serverActorName || 'someone'} ${formatRelativeTime(c.serverUpdatedAt)}. Your version is based on an older copy.`;

/** The tab bar's sync marks. */
export function useSyncTabMarks(): TabMarks {
  const linked = useUnpushedStore((s) => s.linked);
  const unpushed = useUnpushedStore((s) => s.unpushed);
  const conflicts = useSyncStatusStore((s) => s.conflicts);
  return useMemo(
    () => ({
      collectionUnsaved: (nodeId: string) => linked && unpushed.has(entityKey('item', nodeId)),
      tabUnsaved: (tab: RequestTab) => linked && !!tab.collectionId && unpushed.has(entityKey('item', tab.collectionId)),
      tabConflict: (tab: RequestTab) => {
        const c = itemConflict(conflicts, tab.collectionId);
        return c ? changedText(c) : undefined;
      },
    }),
    [linked, unpushed, conflicts],
  );
}

/** The warning after the name of a tree row whose item conflicts with the server. */
function TreeConflictMark({ conflict }: { conflict: SyncConflict }) {
  return (
    <Tooltip title={changedText(conflict)}>
      <Box component="span" sx={{ display: 'inline-flex', flexShrink: 0 }} aria-label="Changed on the server">
        <AlertTriangle size={14} color="var(--color-status-warning)" />
      </Box>
    </Tooltip>
  );
}

let shownConflicts: { conflicts: SyncConflict[]; marks: Record<string, ReactNode> } | null = null;

/** The tree's conflict warnings, one for each item in conflict, worked out again only when the conflicts change. */
export const treeConflictMarks: TreeRowMarkSource = {
  subscribe: (onChange) =>
    useSyncStatusStore.subscribe((s, prev) => {
      if (s.conflicts !== prev.conflicts) onChange();
    }),
  marks: () => {
    const { conflicts } = useSyncStatusStore.getState();
    if (shownConflicts?.conflicts !== conflicts) {
      const marks: Record<string, ReactNode> = {};
      for (const c of conflicts) if (c.entityType === 'item' && !Object.hasOwn(marks, c.entityId)) marks[c.entityId] = <TreeConflictMark conflict={c} />;
      shownConflicts = { conflicts, marks };
    }
    return shownConflicts.marks;
  },
};

/** The banner above a request tab whose request changed on the server. */
export function RequestConflictBanner({ tabId, collectionId }: TabBannerProps) {
  const conflict = useSyncStatusStore((s) => itemConflict(s.conflicts, collectionId)) as WithActor | undefined;
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const [reviewing, setReviewing] = useState(false);
  const [busy, setBusy] = useState(false);
  if (!conflict || !workspaceId) return null;
  const who = conflict.serverUpdatedByName || conflict.serverActorName || 'Someone';
  const deleted = conflict.reason === 'deleted_on_server';

  const adoptServer = async () => {
    setBusy(true);
    try {
      const link = await readSyncLink(workspaceId);
      if (link) await takeServer(workspaceId, link, 'item', conflict.entityId, conflict.serverPayload ?? null, deleted);
      if (deleted) useRequestTabsStore.getState().removeTab(tabId);
      else await reloadTabFromItem(tabId);
      await refreshConflicts(workspaceId);
    } catch (err) {
      showNotification(`Could not take the server version: ${err instanceof Error ? err.message : String(err)}`, 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Box
      role="status"
      data-testid="request-conflict-banner"
      sx={{
        display: 'flex',
        alignItems: 'center',
        gap: 1,
        px: 1.5,
        py: 0.5,
        flexShrink: 0,
        fontSize: 'var(--text-sm)',
        color: 'var(--color-status-warning)',
        backgroundColor: 'var(--color-status-warning-bg)',
        borderBottom: '1px solid var(--color-border)',
      }}
    >
      <AlertTriangle size={15} style={{ flexShrink: 0 }} />
      <Box component="span" sx={{ flex: 1, minWidth: 0, color: 'var(--color-text-primary)' }}>
        {who} changed this request on the server {formatRelativeTime(conflict.serverUpdatedAt)}.
      </Box>
      <Button size="small" variant="text" onClick={() => setReviewing(true)}>
        Review changes
      </Button>
      <Button size="small" variant="outlined" disabled={busy} onClick={() => void adoptServer()}>
        {busy ? 'Applying\u2026' : 'Use server version'}
      </Button>
      <OpenedOnce open={reviewing}>
        <Suspense fallback={null}>
          <ConflictResolutionDialog mode="local" open={reviewing} onClose={() => setReviewing(false)} workspaceId={workspaceId} conflicts={[conflict]} />
        </Suspense>
      </OpenedOnce>
    </Box>
  );
}
