import { Suspense, useEffect, useState } from 'react';
import { Badge, Box, Button, IconButton } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { History, RefreshCw, UploadCloud } from 'lucide-react';
import { syncApi } from '../api';
import { readSyncLink } from '@/services/teamServer';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useSyncStatusStore } from '../useSyncStatusStore';
import { lazyView } from '@/components/lazyView';
import { OpenedOnce } from '@/components/OpenedOnce';

// The dialogs' code comes when each is first opened.
const PublishDialog = lazyView(() => import('./PublishDialog'), 'PublishDialog');
const ChangeLogDialog = lazyView(() => import('./ChangeLogDialog'), 'ChangeLogDialog');

const ICON_COLOR: Record<string, string> = {
  synced: 'var(--color-status-success)',
  error: 'var(--color-status-error)',
  conflict: 'var(--color-status-warning)',
  pushing: 'var(--color-focus-ring)',
  pulling: 'var(--color-focus-ring)',
  publishing: 'var(--color-focus-ring)',
};
const BUSY = new Set(['pushing', 'pulling', 'publishing']);

/** The Publish button with its draft count, and the change log, for the collection sidebar's header. */
export function SyncHeaderButtons() {
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const status = useSyncStatusStore((s) => s.status);
  const draftCount = useSyncStatusStore((s) => s.draftCount);
  const conflicts = useSyncStatusStore((s) => s.conflicts.length);
  const [publishOpen, setPublishOpen] = useState(false);
  const [logOpen, setLogOpen] = useState(false);

  useEffect(() => {
    if (!workspaceId) return;
    let live = true;
    void (async () => {
      const link = await readSyncLink(workspaceId).catch(() => null);
      if (!live) return;
      if (!link) {
        useSyncStatusStore.getState().setDraftCount(0);
        return;
      }
      const list = await (syncApi.changelogUnpublished(workspaceId) as Promise<unknown[]>).catch(() => null);
      if (live && list) useSyncStatusStore.getState().setDraftCount(list.length);
    })();
    return () => {
      live = false;
    };
  }, [workspaceId]);

  const color = conflicts > 0 ? ICON_COLOR.conflict : (ICON_COLOR[status] ?? 'var(--color-text-secondary)');
  const Icon = BUSY.has(status) ? RefreshCw : UploadCloud;
  const button = (
    <Button
      size="small"
      variant="text"
      onClick={() => setPublishOpen(true)}
      aria-label="Publish"
      data-sync-status={status}
      startIcon={
        <Box component="span" sx={{ display: 'inline-flex', color, ...(BUSY.has(status) ? { animation: 'brevane-spin 1s linear infinite', '@keyframes brevane-spin': { to: { transform: 'rotate(360deg)' } } } : {}) }}>
          <Icon size={15} />
        </Box>
      }
      sx={{ minWidth: 0, px: 1 }}
    >
      <Badge
        badgeContent={draftCount}
        max={99}
        color={conflicts > 0 ? 'warning' : 'primary'}
        invisible={draftCount === 0}
        sx={{ '& .MuiBadge-badge': { right: -10, top: 2, fontSize: 10, height: 16, minWidth: 16 } }}
      >
        Publish
      </Badge>
    </Button>
  );
  return (
    <>
      {conflicts > 0 ? <Tooltip title={`${conflicts} conflict${conflicts === 1 ? '' : 's'} to resolve`}>{button}</Tooltip> : button}
      <Tooltip title="Change log">
        <IconButton size="small" aria-label="Change log" onClick={() => setLogOpen(true)} sx={{ ml: 1 }}>
          <History size={15} />
        </IconButton>
      </Tooltip>
      <Suspense fallback={null}>
        <OpenedOnce open={publishOpen}>
          <PublishDialog open={publishOpen} onClose={() => setPublishOpen(false)} />
        </OpenedOnce>
        <OpenedOnce open={logOpen}>
          <ChangeLogDialog open={logOpen} onClose={() => setLogOpen(false)} />
        </OpenedOnce>
      </Suspense>
    </>
  );
}
