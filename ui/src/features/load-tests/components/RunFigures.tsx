import { Box, Paper, Tooltip, Typography } from '@mui/material';
import { fmtPct, statusColour, type Snapshot, type Verdict } from '../model/snapshot';

// The counter cards, the status-code bar and the verdict box of a run: the
// live view, a saved run's details and the insight dashboard share them.

export function CounterCards({ cards }: { cards: { label: string; value: string }[] }) {
  return (
    <Box sx={{ display: 'flex', gap: 1.5, flexWrap: 'wrap' }}>
      {cards.map((c) => (
        <Paper key={c.label} variant="outlined" sx={{ px: 2, py: 1.25, flex: '1 1 120px', minWidth: 120 }} aria-label={c.label}>
          <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>{c.label}</Typography>
          <Typography sx={{ fontSize: 20, fontWeight: 600, fontVariantNumeric: 'tabular-nums' }}>{c.value}</Typography>
        </Paper>
      ))}
    </Box>
  );
}

export function snapshotCards(s: Snapshot) {
  const n = (v: unknown) => (typeof v === 'number' ? v : 0);
  return [
    { label: 'RPS', value: n(s.rps).toFixed(0) },
    { label: 'p95', value: `${n(s.latency?.p95).toFixed(0)} ms` },
    { label: 'Success', value: fmtPct(n(s.successRate)) },
    { label: 'Active users', value: String(n(s.activeUsers)) },
    { label: 'Total', value: String(n(s.total)) },
  ];
}

export function StatusCodeBar({ status }: { status: Record<string, number> }) {
  const parts = Object.entries(status).filter(([, c]) => c > 0);
  const sum = parts.reduce((a, [, c]) => a + c, 0);
  if (sum === 0) return null;
  return (
    <Paper variant="outlined" sx={{ p: 1.5 }}>
      <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)', mb: 1 }}>Status codes</Typography>
      <Box sx={{ display: 'flex', height: 10, borderRadius: 5, overflow: 'hidden' }} role="img" aria-label="Status codes">
        {parts.map(([code, count]) => (
          <Tooltip key={code} title={`${code}: ${count} (${((count / sum) * 100).toFixed(1)}%)`}>
            <Box data-code={code} sx={{ width: `${(count / sum) * 100}%`, backgroundColor: statusColour(code) }} />
          </Tooltip>
        ))}
      </Box>
      <Box sx={{ display: 'flex', gap: 2, mt: 1, flexWrap: 'wrap', fontSize: 'var(--text-xs)' }}>
        {parts.map(([code, count]) => (
          <Box key={code} sx={{ display: 'flex', alignItems: 'center', gap: 0.75 }}>
            <Box sx={{ width: 8, height: 8, borderRadius: '50%', backgroundColor: statusColour(code) }} />
            {code} ({count})
          </Box>
        ))}
      </Box>
    </Paper>
  );
}

export function VerdictBox({ verdict }: { verdict: Verdict }) {
  if (!verdict.summary) return null;
  return (
    <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', p: 1.5 }} data-testid="verdict">
      <Typography sx={{ fontWeight: 700, fontSize: 'var(--text-sm)' }}>{verdict.summary}</Typography>
    </Box>
  );
}

/** Counters, status codes and verdict of a snapshot (the parts a saved run keeps). */
export function RunFigures({ snapshot, verdict }: { snapshot?: Snapshot; verdict?: Verdict }) {
  if (!snapshot) return null;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <CounterCards cards={snapshotCards(snapshot)} />
      {snapshot.status && <StatusCodeBar status={snapshot.status} />}
      {verdict && <VerdictBox verdict={verdict} />}
    </Box>
  );
}
