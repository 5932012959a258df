import { useEffect, useState } from 'react';
import { Box, Button, Checkbox, CircularProgress, Table, TableBody, TableCell, TableHead, TableRow, Typography } from '@mui/material';
import { EmptyState } from '@/components/EmptyState';
import { useActiveAccount } from '@/features/accounts';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { showNotification } from '@/stores/useNotificationStore';
import { saveText } from '../fileActions';
import { fmtCount, fmtMs, fmtPct, fmtRps, fmtThresholds, type Snapshot, type Verdict } from '../model/snapshot';
import { historyKey, useTestRunHistoryStore, type FullRun, type ListedRun } from '../useTestRunHistoryStore';
import { RunFigures } from './RunFigures';

const when = (ms: number) => new Date(ms).toLocaleString();
const EMPTY: ListedRun[] = [];

export function HistoryView({ targetNodeId }: { targetNodeId: string }) {
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const accountId = useActiveAccount()?.id ?? null;
  const key = workspaceId ? historyKey(workspaceId, targetNodeId) : '';
  const runs = useTestRunHistoryStore((s) => s.runsByKey[key] ?? EMPTY);
  const loading = useTestRunHistoryStore((s) => s.loadingByKey[key] ?? false);
  const [open, setOpen] = useState<FullRun | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);

  useEffect(() => {
    if (workspaceId) void useTestRunHistoryStore.getState().refresh(workspaceId, accountId, targetNodeId).catch(() => {});
  }, [workspaceId, accountId, targetNodeId]);

  if (!workspaceId)
    return <EmptyState title="No workspace selected" description="History is scoped to a workspace — select one to see past runs." sx={{ height: 'auto', py: 6 }} />;
  if (runs.length === 0 && !open)
    return loading ? (
      <CircularProgress size={20} />
    ) : (
      <EmptyState title="No runs yet" description="Finished load-test runs from this tab will show up here." sx={{ height: 'auto', py: 6 }} />
    );

  const store = useTestRunHistoryStore.getState();
  const openRun = async (id: string) => setOpen(await store.getFull(id, accountId));
  const exportRun = async (id: string) => {
    try {
      const full = await store.getFull(id, accountId);
      if (!full) return;
      const body = JSON.stringify({ meta: full.meta, results: full.results, config: full.config }, null, 2);
      if (await saveText(`load-test-run-${id}.json`, body, { name: 'JSON', extensions: ['json'] })) showNotification('Run exported.', 'success');
    } catch (err) {
      showNotification(`Failed to export run: ${err instanceof Error ? err.message : String(err)}`, 'error');
    }
  };
  const remove = async (id: string) => {
    try {
      await store.remove(workspaceId, accountId, targetNodeId, id);
      if (open?.meta.id === id) setOpen(null);
      setTicked((t) => t.filter((x) => x !== id));
    } catch (err) {
      showNotification(`Failed to delete run: ${err instanceof Error ? err.message : String(err)}`, 'error');
    }
  };
  const compared = ticked.length === 2 ? ticked.map((id) => runs.find((r) => r.id === id)).filter((r): r is ListedRun => !!r) : [];

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Table size="small" aria-label="Run history">
        <TableHead>
          <TableRow>
            <TableCell padding="checkbox" />
            {['Started', 'Scenario', 'Status', 'RPS', 'p95', 'Success', 'Thresholds', 'Actions'].map((h) => (
              <TableCell key={h}>{h}</TableCell>
            ))}
          </TableRow>
        </TableHead>
        <TableBody>
          {runs.map((r) => {
            const t = r.totalsValue;
            const on = ticked.includes(r.id);
            return (
              <TableRow key={r.id} selected={open?.meta.id === r.id}>
                <TableCell padding="checkbox">
                  <Checkbox
                    size="small"
                    checked={on}
                    disabled={!on && ticked.length >= 2}
                    slotProps={{ input: { 'aria-label': `Compare run from ${when(r.startedAt)}` } }}
                    onChange={() => setTicked((x) => (on ? x.filter((i) => i !== r.id) : [...x, r.id]))}
                  />
                </TableCell>
                <TableCell>{when(r.startedAt)}</TableCell>
                <TableCell>{t?.scenario ?? '—'}</TableCell>
                <TableCell>{r.status}</TableCell>
                <TableCell>{fmtRps(t?.rps)}</TableCell>
                <TableCell>{fmtMs(t?.p95)}</TableCell>
                <TableCell>{fmtPct(t?.successRate)}</TableCell>
                <TableCell>{fmtThresholds(t?.thresholdsPassed)}</TableCell>
                <TableCell sx={{ whiteSpace: 'nowrap' }}>
                  <Button size="small" onClick={() => void openRun(r.id)}>
                    Open
                  </Button>
                  <Button size="small" onClick={() => void exportRun(r.id)}>
                    Export JSON
                  </Button>
                  <Button size="small" color="error" onClick={() => void remove(r.id)}>
                    Delete
                  </Button>
                </TableCell>
              </TableRow>
            );
          })}
        </TableBody>
      </Table>
      {compared.length === 2 && (
        <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', p: 1.5 }} data-testid="compare">
          <Typography sx={{ fontWeight: 600, mb: 1 }}>Compare</Typography>
          <Table size="small" aria-label="Compare">
            <TableHead>
              <TableRow>
                <TableCell>Metric</TableCell>
                {compared.map((r) => (
                  <TableCell key={r.id}>{when(r.startedAt)}</TableCell>
                ))}
              </TableRow>
            </TableHead>
            <TableBody>
              {(
                [
                  ['RPS', (r: ListedRun) => fmtRps(r.totalsValue?.rps)],
                  ['p95', (r: ListedRun) => fmtMs(r.totalsValue?.p95)],
                  ['Success rate', (r: ListedRun) => fmtPct(r.totalsValue?.successRate)],
                  ['Total requests', (r: ListedRun) => fmtCount(r.totalsValue?.total)],
                  ['Thresholds', (r: ListedRun) => fmtThresholds(r.totalsValue?.thresholdsPassed)],
                ] as const
              ).map(([label, f]) => (
                <TableRow key={label}>
                  <TableCell>{label}</TableCell>
                  {compared.map((r) => (
                    <TableCell key={r.id}>{f(r)}</TableCell>
                  ))}
                </TableRow>
              ))}
            </TableBody>
          </Table>
        </Box>
      )}
      {open && (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }} data-testid="run-details">
          <Typography sx={{ fontWeight: 600 }}>Run from {when(open.meta.startedAt)}</Typography>
          <RunFigures snapshot={open.results?.snapshot as Snapshot | undefined} verdict={open.results?.verdict as Verdict | undefined} />
        </Box>
      )}
    </Box>
  );
}
