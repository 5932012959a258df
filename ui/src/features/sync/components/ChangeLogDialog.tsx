import { Fragment, useEffect, useState } from 'react';
import { Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, Tab, Tabs, Typography } from '@mui/material';
import { syncApi } from '../api';
import { formatRelativeTime } from '@/services/formatRelativeTime';
import { getPublish, listPublishes, readSyncLink, type PublishChange, type PublishSummary } from '@/services/teamServer';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { diffPayloads, formatDiffValue } from '../model/conflicts';
import { payloadName } from './PublishDialog';

interface LogEntry {
  id: number;
  entityType: string;
  entityId: string;
  action: string;
  payload?: unknown;
  changedAt: number;
}

const CHIP_COLOR: Record<string, 'success' | 'info' | 'error'> = { created: 'success', updated: 'info', deleted: 'error' };
const ActionChip = ({ action }: { action: string }) => <Chip size="small" variant="outlined" label={action} color={CHIP_COLOR[action] ?? 'default'} />;
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function ChangeLogDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const [tab, setTab] = useState(0);
  const [rows, setRows] = useState<LogEntry[] | PublishSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [details, setDetails] = useState<Record<string, PublishChange[] | null>>({});
  const [link, setLink] = useState<string | null>(null);
  const [diff, setDiff] = useState<{ title: string; before: unknown; after: unknown } | null>(null);

  useEffect(() => {
    if (!open || !workspaceId) return;
    let live = true;
    setRows(null);
    setError(null);
    void (async () => {
      try {
        if (tab === 0) {
          const list = (await (syncApi.changelogList(workspaceId) as Promise<LogEntry[]>)) ?? [];
          if (live) setRows(list);
        } else {
          const l = await readSyncLink(workspaceId);
          if (live) setLink(l);
          const list = l ? await listPublishes(l) : [];
          if (live) setRows(list);
        }
      } catch (err) {
        if (live) {
          setRows([]);
          setError(errorText(err));
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [open, tab, workspaceId]);

  useEffect(() => {
    if (!open) {
      setExpanded({});
      setDetails({});
      setTab(0);
    }
  }, [open]);

  const toggle = (id: string) => {
    setExpanded((e) => ({ ...e, [id]: !e[id] }));
    if (details[id] !== undefined || !link) return;
    setDetails((d) => ({ ...d, [id]: null }));
    void getPublish(link, id).then(
      (p) => setDetails((d) => ({ ...d, [id]: p.changes })),
      () => setDetails((d) => ({ ...d, [id]: [] })),
    );
  };

  const row = { display: 'flex', alignItems: 'center', gap: 1, px: 1, py: 0.75, borderBottom: '1px solid var(--color-border)' } as const;
  let content;
  if (rows === null) content = <Typography sx={{ color: 'text.secondary' }}>Loading…</Typography>;
  else if (tab === 0) {
    const list = rows as LogEntry[];
    content = list.length ? (
      list.map((r) => (
        <Box key={r.id} sx={row}>
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <Typography sx={{ fontSize: 'var(--text-sm)' }}>
              {r.entityType}: {payloadName(r.payload) ?? r.entityId}
            </Typography>
            <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>{new Date(r.changedAt).toLocaleString()}</Typography>
          </Box>
          <ActionChip action={r.action} />
        </Box>
      ))
    ) : (
      <Typography sx={{ color: 'text.secondary' }}>No local changes recorded yet.</Typography>
    );
  } else {
    const list = rows as PublishSummary[];
    content = list.length ? (
      list.map((p) => (
        <Fragment key={p.id}>
          <Box sx={{ ...row, cursor: 'pointer' }} onClick={() => toggle(p.id)}>
            <Box sx={{ flex: 1, minWidth: 0 }}>
              <Typography sx={{ fontSize: 'var(--text-sm)' }}>{p.message}</Typography>
              <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>
                {p.actorName || p.actorId} · {formatRelativeTime(p.createdAt ?? null)}
              </Typography>
            </Box>
            <Chip size="small" label={`${p.entityCount} change${p.entityCount === 1 ? '' : 's'}`} />
          </Box>
          {expanded[p.id] && (
            <Box sx={{ pl: 2 }}>
              {details[p.id] === null || details[p.id] === undefined ? (
                <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)', p: 1 }}>Loading…</Typography>
              ) : (
                details[p.id]!.map((c) => {
                  const title = `${c.entityType}: ${c.name || payloadName(c.payload) || c.entityId}`;
                  return (
                    <Box key={`${c.seq}`} sx={row}>
                      <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)' }}>{title}</Typography>
                      <ActionChip action={c.action} />
                      <Button size="small" onClick={() => setDiff({ title, before: c.previousPayload, after: c.payload })}>
                        View diff
                      </Button>
                    </Box>
                  );
                })
              )}
            </Box>
          )}
        </Fragment>
      ))
    ) : (
      <Typography sx={{ color: 'text.secondary' }}>No published history yet.</Typography>
    );
  }

  const diffRows = diff ? diffPayloads(diff.before, diff.after) : [];
  return (
    <>
      <Dialog open={open} onClose={onClose} maxWidth="sm" fullWidth>
        <DialogTitle>Change log</DialogTitle>
        <Tabs value={tab} onChange={(_e, v: number) => setTab(v)} sx={{ px: 2, minHeight: 36, '& .MuiTab-root': { minHeight: 36 } }}>
          <Tab label="Unpublished" />
          <Tab label="Published" />
        </Tabs>
        <DialogContent dividers sx={{ minHeight: 200 }}>
          {content}
          {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
        </DialogContent>
        <DialogActions>
          <Button onClick={onClose}>Close</Button>
        </DialogActions>
      </Dialog>
      <Dialog open={diff !== null} onClose={() => setDiff(null)} maxWidth="md" fullWidth>
        <DialogTitle>{diff?.title}</DialogTitle>
        <DialogContent dividers>
          {diffRows.length === 0 ? (
            <Typography sx={{ color: 'text.secondary' }}>No field-level differences recorded for this change.</Typography>
          ) : (
            <Box sx={{ maxHeight: 360, overflow: 'auto', display: 'grid', gridTemplateColumns: 'minmax(90px, 0.6fr) 1fr 1fr', fontSize: 'var(--text-xs)' }}>
              {['', 'Before', 'After'].map((h) => (
                <Box key={h || 'f'} sx={{ fontWeight: 600, p: 0.5 }}>
                  {h}
                </Box>
              ))}
              {diffRows.map((r) => (
                <Fragment key={r.field}>
                  <Box sx={{ p: 0.5, color: 'text.secondary' }}>{r.field}</Box>
                  <Box sx={{ p: 0.5, whiteSpace: 'pre-wrap', fontFamily: 'monospace' }}>{formatDiffValue(r.mine)}</Box>
                  <Box sx={{ p: 0.5, whiteSpace: 'pre-wrap', fontFamily: 'monospace' }}>{formatDiffValue(r.server)}</Box>
                </Fragment>
              ))}
            </Box>
          )}
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setDiff(null)}>Close</Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
