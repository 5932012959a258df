import { Fragment, useEffect, useMemo, useState } from 'react';
import { Box, Button, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, Divider, FormControlLabel, Radio, RadioGroup, Typography } from '@mui/material';
import { syncApi } from '../api';
import { formatRelativeTime } from '@/services/formatRelativeTime';
import { readSyncLink, type PublishAnswer, type ServerRecord } from '@/services/teamServer';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { keepMine, publishWorkspace, pushWorkspace, refreshConflicts, reloadTabFromItem, takeServer } from '../engine';
import { conflictLabel, diffPayloads, formatDiffValue, reasonText } from '../model/conflicts';
import { entityKey, useSyncStatusStore } from '../useSyncStatusStore';

/** A conflict as the dialog shows it: a local one (with my payload) or one the server reported on publish. */
export interface ConflictView {
  entityType: string;
  entityId: string;
  reason: string;
  myPayload?: unknown;
  serverPayload?: unknown;
  serverUpdatedByName?: string | null;
  serverActorName?: string | null;
  serverUpdatedAt?: string | null;
  name?: string | null;
}

type Choice = 'mine' | 'server';

export type ConflictDialogProps = {
  open: boolean;
  onClose: () => void;
  workspaceId: string;
  conflicts?: ConflictView[];
} & ({ mode: 'local' } | { mode: 'publish'; serverWorkspaceId: string; message: string; onPublished: (answer: PublishAnswer) => void });

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function ConflictResolutionDialog(props: ConflictDialogProps) {
  const { open, onClose, workspaceId, mode } = props;
  const storeConflicts = useSyncStatusStore((s) => s.conflicts);
  const given = props.conflicts;
  const list: ConflictView[] = useMemo(() => given ?? (mode === 'local' ? storeConflicts : []), [given, mode, storeConflicts]);
  const [choices, setChoices] = useState<Record<string, Choice>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) {
      setChoices({});
      setError(null);
    }
  }, [open]);
  useEffect(() => {
    // Parents that are missing on the server leave only one way: drop the draft.
    setChoices((prev) => {
      const missing = list.filter((c) => c.reason === 'missing_parent' && prev[entityKey(c.entityType, c.entityId)] !== 'server');
      if (!missing.length) return prev;
      return { ...prev, ...Object.fromEntries(missing.map((c) => [entityKey(c.entityType, c.entityId), 'server' as const])) };
    });
  }, [list]);

  const setAll = (choice: Choice) =>
    setChoices(Object.fromEntries(list.map((c) => [entityKey(c.entityType, c.entityId), c.reason === 'missing_parent' ? 'server' : choice])));
  const complete = list.length > 0 && list.every((c) => choices[entityKey(c.entityType, c.entityId)]);

  const resolve = async () => {
    setBusy(true);
    setError(null);
    try {
      if (props.mode === 'publish') {
        const resolutions = list.map((c) => ({ entityType: c.entityType, entityId: c.entityId, choice: choices[entityKey(c.entityType, c.entityId)] }));
        const answer = await publishWorkspace(workspaceId, props.serverWorkspaceId, props.message, resolutions);
        const still = new Set(answer.conflicts.map((c: ServerRecord) => entityKey(String(c.entityType), String(c.entityId))));
        for (const c of list) {
          const key = entityKey(c.entityType, c.entityId);
          if (choices[key] === 'server' && !still.has(key)) {
            await takeServer(workspaceId, props.serverWorkspaceId, c.entityType, c.entityId, c.serverPayload ?? null, c.reason === 'deleted_on_server');
          }
        }
        props.onPublished(answer);
      } else {
        const link = await readSyncLink(workspaceId);
        const tabs: string[] = [];
        for (const c of [...list]) {
          const deleted = c.reason === 'deleted_on_server';
          if (choices[entityKey(c.entityType, c.entityId)] === 'mine') await keepMine(workspaceId, c.entityType, c.entityId);
          else if (link) await takeServer(workspaceId, link, c.entityType, c.entityId, c.serverPayload ?? null, deleted);
          else await syncApi.adoptServer({ workspaceId, entityType: c.entityType, entityId: c.entityId, serverPayload: c.serverPayload ?? null, deleted });
          if (c.entityType === 'item') {
            for (const t of useRequestTabsStore.getState().tabs) if (t.collectionId === c.entityId) tabs.push(t.id);
          }
        }
        if (link) await pushWorkspace(workspaceId, link);
        await refreshConflicts(workspaceId);
        for (const t of tabs) await reloadTabFromItem(t);
        onClose();
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const n = list.length;
  return (
    <Dialog open={open} onClose={busy ? undefined : onClose} maxWidth="md" fullWidth data-testid="conflict-dialog">
      <DialogTitle>
        Resolve {n} conflict{n === 1 ? '' : 's'}
      </DialogTitle>
      <DialogContent dividers>
        {n > 1 && (
          <Box sx={{ display: 'flex', gap: 1, mb: 1.5 }}>
            <Button size="small" variant="outlined" onClick={() => setAll('mine')} disabled={busy}>
              All mine
            </Button>
            <Button size="small" variant="outlined" onClick={() => setAll('server')} disabled={busy}>
              All theirs
            </Button>
          </Box>
        )}
        {list.map((c, i) => (
          <Fragment key={entityKey(c.entityType, c.entityId)}>
            {i > 0 && <Divider sx={{ my: 1.5 }} />}
            <ConflictEntry
              conflict={c}
              choice={choices[entityKey(c.entityType, c.entityId)]}
              disabled={busy}
              onChoose={(choice) => setChoices((prev) => ({ ...prev, [entityKey(c.entityType, c.entityId)]: choice }))}
            />
          </Fragment>
        ))}
        {error && <Typography sx={{ color: 'error.main', mt: 1.5, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button variant="contained" disabled={!complete || busy} onClick={() => void resolve()} startIcon={busy ? <CircularProgress size={14} color="inherit" /> : undefined}>
          {busy ? 'Resolving\u2026' : mode === 'publish' ? 'Resolve & publish' : 'Apply'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function ConflictEntry({ conflict: c, choice, disabled, onChoose }: { conflict: ConflictView; choice?: Choice; disabled: boolean; onChoose: (c: Choice) => void }) {
  const rows = useMemo(() => diffPayloads(c.myPayload, c.serverPayload), [c.myPayload, c.serverPayload]);
  const who = c.serverUpdatedByName || c.serverActorName;
  let caption = reasonText(c.reason);
  if (who) caption += ` \u00b7 by ${who}`;
  if (c.serverUpdatedAt) caption += ` \u00b7 ${formatRelativeTime(c.serverUpdatedAt)}`;
  const cell = { fontSize: 'var(--text-xs)', fontFamily: 'var(--font-mono, monospace)', whiteSpace: 'pre-wrap', wordBreak: 'break-word', py: 0.5, px: 1 } as const;
  return (
    <Box data-testid="conflict-entry">
      <Typography sx={{ fontWeight: 600 }}>
        {c.entityType} — {conflictLabel(c)}
      </Typography>
      <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)', mb: 1 }}>{caption}</Typography>
      {rows.length > 0 && (
        <Box sx={{ maxHeight: 220, overflow: 'auto', border: '1px solid var(--color-border)', borderRadius: 1, mb: 1 }}>
          <Box sx={{ display: 'grid', gridTemplateColumns: 'minmax(90px, 0.6fr) 1fr 1fr' }}>
            {['', 'Mine', 'Server'].map((h) => (
              <Box key={h || 'field'} sx={{ ...cell, fontFamily: 'inherit', fontWeight: 600, background: 'var(--color-surface-1)', position: 'sticky', top: 0 }}>
                {h}
              </Box>
            ))}
            {rows.map((r) => (
              <Fragment key={r.field}>
                <Box sx={{ ...cell, color: 'text.secondary', borderTop: '1px solid var(--color-border)' }}>{r.field}</Box>
                <Box sx={{ ...cell, borderTop: '1px solid var(--color-border)' }}>{formatDiffValue(r.mine)}</Box>
                <Box sx={{ ...cell, borderTop: '1px solid var(--color-border)' }}>{formatDiffValue(r.server)}</Box>
              </Fragment>
            ))}
          </Box>
        </Box>
      )}
      <RadioGroup row value={choice ?? ''} onChange={(e) => onChoose(e.target.value as Choice)}>
        {c.reason === 'missing_parent' ? (
          <FormControlLabel value="server" control={<Radio size="small" />} label="Discard" disabled={disabled} />
        ) : (
          <>
            <FormControlLabel value="mine" control={<Radio size="small" />} label="Keep mine" disabled={disabled} />
            <FormControlLabel value="server" control={<Radio size="small" />} label="Take server's" disabled={disabled} />
          </>
        )}
      </RadioGroup>
    </Box>
  );
}
