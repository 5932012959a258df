import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, Chip, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, TextField, Typography } from '@mui/material';
import { useVirtualizer } from '@tanstack/react-virtual';
import { syncApi } from '../api';
import { readSyncLink, type ServerRecord } from '@/services/teamServer';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { cancelPublish, PublishCancelled, refreshConflicts, publishWorkspace } from '../engine';
import { linkWorkspace } from '../linking';
import { suggestPublishMessage } from '../model/conflicts';
import { entityKey, useSyncStatusStore } from '../useSyncStatusStore';
import { ConflictResolutionDialog, type ConflictView } from './ConflictResolutionDialog';
import { teamServerAccount } from '@/services/teamServer';

interface PendingChange {
  entityType: string;
  entityId: string;
  action: string;
  payload: unknown;
}

export const ACTION_CHIP: Record<string, { label: string; color: 'success' | 'info' | 'error' }> = {
  created: { label: 'new', color: 'success' },
  updated: { label: 'changed', color: 'info' },
  deleted: { label: 'deleted', color: 'error' },
};

export const payloadName = (payload: unknown): string | null => {
  const n = payload && typeof payload === 'object' ? (payload as { name?: unknown }).name : undefined;
  return typeof n === 'string' && n ? n : null;
};

// The changes to publish. A large import lists thousands: only the rows in
// view are drawn, and the list is drawn again only when the changes do, not
// at each key of the message or each step of the push.
const PublishList = memo(function PublishList({ changes }: { changes: PendingChange[] }) {
  const host = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: changes.length,
    getScrollElement: () => host.current,
    estimateSize: () => 49,
    overscan: 8,
    getItemKey: (i) => entityKey(changes[i].entityType, changes[i].entityId),
  });
  return (
    <Box ref={host} sx={{ maxHeight: 220, overflow: 'auto', border: '1px solid var(--color-border)', borderRadius: 1, mb: 1.5 }} data-testid="publish-list">
      <Box sx={{ height: rows.getTotalSize(), position: 'relative' }}>
        {rows.getVirtualItems().map((v) => {
          const c = changes[v.index];
          const chip = ACTION_CHIP[c.action];
          return (
            <Box
              key={v.key}
              data-index={v.index}
              ref={rows.measureElement}
              sx={{ position: 'absolute', top: 0, left: 0, right: 0, display: 'flex', alignItems: 'center', gap: 1, px: 1.25, py: 0.75, borderTop: v.index > 0 ? '1px solid var(--color-border)' : 'none' }}
              style={{ transform: `translateY(${v.start}px)` }}
            >
              <Box sx={{ flex: 1, minWidth: 0 }}>
                <Typography sx={{ fontSize: 'var(--text-sm)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{payloadName(c.payload) ?? c.entityId}</Typography>
                <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>{c.entityType}</Typography>
              </Box>
              {chip && <Chip size="small" label={chip.label} color={chip.color} variant="outlined" />}
            </Box>
          );
        })}
      </Box>
    </Box>
  );
});

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function PublishDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const workspace = useWorkspaceStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId));
  const conflicts = useSyncStatusStore((s) => s.conflicts);
  const status = useSyncStatusStore((s) => s.status);
  const [link, setLink] = useState<string | null | undefined>(undefined);
  const [changes, setChanges] = useState<PendingChange[] | null>(null);
  const [message, setMessage] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [linking, setLinking] = useState(false);
  const [publishConflicts, setPublishConflicts] = useState<ConflictView[] | null>(null);
  const [localReview, setLocalReview] = useState(false);

  const load = useCallback(async () => {
    if (!workspaceId) return;
    const l = await readSyncLink(workspaceId).catch(() => null);
    setLink(l);
    if (!l) return;
    setChanges(null);
    try {
      // An edit made just before opening may still wait for its autosave: what is published is what the user sees.
      await workbenchHooks.flushAutosaves().catch(() => {});
      const pending = (await (syncApi.changelogUnpublished(workspaceId) as Promise<PendingChange[]>)) ?? [];
      // The list is shown once the conflicts are known, so nothing in conflict is offered for publishing.
      await refreshConflicts(workspaceId).catch(() => {});
      setChanges(pending);
    } catch (err) {
      setChanges([]);
      setError(errorText(err));
    }
  }, [workspaceId]);

  useEffect(() => {
    if (!open) return;
    setMessage('');
    setError(null);
    setPublishConflicts(null);
    setLink(undefined);
    // What the last opening listed is not shown again while this one loads.
    setChanges(null);
    void load();
  }, [open, load]);

  const listed = useMemo(() => {
    const inConflict = new Set(conflicts.map((c) => entityKey(c.entityType, c.entityId)));
    return (changes ?? []).filter((c) => !inConflict.has(entityKey(c.entityType, c.entityId)));
  }, [changes, conflicts]);
  const n = listed.length;
  const canPublish = message.trim() !== '' && n > 0 && !busy && link;

  // The publish in flight, so Cancel and Escape can end its wait; the server's own time limit still holds.
  const running = useRef<string | null>(null);
  const publish = async () => {
    if (!canPublish || !workspaceId || !link) return;
    const requestId = `publish-${crypto.randomUUID()}`;
    running.current = requestId;
    setBusy(true);
    setError(null);
    try {
      const answer = await publishWorkspace(workspaceId, link, message.trim(), undefined, requestId);
      if (running.current !== requestId) return;
      if (answer.conflicts.length) setPublishConflicts(answer.conflicts as unknown as ConflictView[]);
      else {
        await load();
        onClose();
      }
    } catch (err) {
      if (running.current === requestId) setError(errorText(err));
    } finally {
      if (running.current === requestId) {
        running.current = null;
        setBusy(false);
      }
    }
  };
  const cancel = useCallback(() => {
    const requestId = running.current;
    if (!requestId) return;
    running.current = null;
    cancelPublish(requestId);
    setBusy(false);
    setError(new PublishCancelled().message);
  }, []);
  // The Publish button that had the focus is disabled while the publish runs, so Escape is heard on the
  // window, not only inside the dialog.
  useEffect(() => {
    if (!busy) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      cancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, cancel]);

  const retryLink = async () => {
    if (!workspace) return;
    setLinking(true);
    setError(null);
    try {
      const id = await linkWorkspace(workspace);
      if (id) await load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLinking(false);
    }
  };

  if (publishConflicts && workspaceId && link) {
    return (
      <ConflictResolutionDialog
        open={open}
        mode="publish"
        workspaceId={workspaceId}
        serverWorkspaceId={link}
        message={message.trim()}
        conflicts={publishConflicts}
        onClose={() => setPublishConflicts(null)}
        onPublished={(answer) => {
          if (answer.conflicts.length) setPublishConflicts(answer.conflicts as unknown as ConflictView[]);
          else {
            setPublishConflicts(null);
            void load();
            onClose();
          }
        }}
      />
    );
  }

  let body;
  if (!workspaceId) body = <Typography>No active workspace.</Typography>;
  else if (link === undefined || (link && changes === null)) body = <Typography sx={{ color: 'text.secondary' }}>Loading…</Typography>;
  else if (!link) {
    body = (
      <Typography sx={{ color: 'text.secondary' }}>
        {workspace?.teamId
          ? 'This workspace isn\u2019t linked to the server yet \u2014 it links automatically under its team.'
          : 'This workspace isn\u2019t linked to the server yet \u2014 it links automatically to your personal account.'}
      </Typography>
    );
  } else {
    body = (
      <>
        <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)', mb: 0.5 }}>Will be published ({n})</Typography>
        {n === 0 ? (
          <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)', mb: 1.5 }}>Nothing to publish — everything is up to date.</Typography>
        ) : (
          <PublishList changes={listed} />
        )}
        {conflicts.length > 0 && (
          <Box sx={{ mb: 1.5 }}>
            <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)', color: 'warning.main', mb: 0.5 }}>Conflicts — resolve first ({conflicts.length})</Typography>
            {conflicts.map((c) => (
              <Box key={entityKey(c.entityType, c.entityId)} sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 0.5 }}>
                <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)' }}>
                  {c.name ?? c.entityId} <Box component="span" sx={{ color: 'text.secondary' }}>· {c.entityType}</Box>
                </Typography>
                <Button size="small" onClick={() => setLocalReview(true)}>
                  Resolve
                </Button>
              </Box>
            ))}
          </Box>
        )}
        <TextField
          label="What changed and why"
          required
          fullWidth
          multiline
          minRows={2}
          maxRows={4}
          value={message}
          onChange={(e) => setMessage(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void publish();
            }
          }}
        />
        <Box sx={{ display: 'flex', alignItems: 'center', mt: 0.5 }}>
          <Typography sx={{ flex: 1, fontSize: 'var(--text-xs)', color: 'text.secondary' }}>{status === 'pushing' ? 'Pushing pending changes\u2026' : ''}</Typography>
          <Button size="small" onClick={() => setMessage(suggestPublishMessage(listed))} disabled={n === 0}>
            Suggest
          </Button>
        </Box>
      </>
    );
  }

  return (
    <>
      <Dialog open={open && !localReview} onClose={busy ? cancel : onClose} maxWidth="sm" fullWidth>
        <DialogTitle>Publish changes</DialogTitle>
        <DialogContent dividers>
          {body}
          {error && <Typography sx={{ color: 'error.main', mt: 1.5, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
        </DialogContent>
        <DialogActions>
          {workspaceId && link === null ? (
            <>
              <Button onClick={onClose}>Cancel</Button>
              <Button variant="contained" disabled={linking || !teamServerAccount()} onClick={() => void retryLink()}>
                {linking ? 'Linking\u2026' : 'Retry link'}
              </Button>
            </>
          ) : (
            <>
              <Button onClick={busy ? cancel : onClose}>{busy ? 'Cancel' : 'Close'}</Button>
              <Button variant="contained" disabled={!canPublish} onClick={() => void publish()} startIcon={busy ? <CircularProgress size={14} color="inherit" /> : undefined}>
                {busy ? 'Publishing\u2026' : `Publish (${n})`}
              </Button>
            </>
          )}
        </DialogActions>
      </Dialog>
      {workspaceId && (
        <ConflictResolutionDialog
          open={open && localReview}
          mode="local"
          workspaceId={workspaceId}
          onClose={() => {
            setLocalReview(false);
            void load();
          }}
        />
      )}
    </>
  );
}

export type { ServerRecord };
