import { Box, Typography } from '@mui/material';
import { EmptyState } from '@/components/EmptyState';
import type { RunEntry } from '../useLoadTestRunsStore';
import { LiveChart } from './LiveChart';
import { RunFigures } from './RunFigures';

// The current run of a tab: its messages, figures, charts and log tail.

export const STATUS_TEXT: Record<string, string> = {
  starting: 'Starting…',
  running: 'Running',
  finished: 'Finished',
  failed: 'Failed',
  not_verified: 'Target not verified',
  stopped: 'Stopped',
};
export const statusText = (run: RunEntry | undefined) => (run && STATUS_TEXT[run.status]) || 'Idle';

/** The run's message in its end state: the exit's text only where it says what went wrong. */
function messageOf(run: RunEntry): string | undefined {
  if (run.status === 'failed') return run.exitMessage ?? run.errorMessage;
  if (run.status === 'not_verified') return run.exitMessage;
  return run.errorMessage;
}

export function LiveView({ run, startFailure, view }: { run?: RunEntry; startFailure?: string; view: 'simple' | 'plan' }) {
  const series = run?.snapshot?.series ?? [];
  const message = run ? messageOf(run) : undefined;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      {startFailure && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{startFailure}</Typography>}
      {message && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }} data-testid="run-message">{message}</Typography>}
      {run?.status === 'not_verified' && (
        <Typography sx={{ color: 'var(--color-status-warning)', fontSize: 'var(--text-sm)' }}>
          Target is not a verified domain/IP — reopen Start to go through verification again.
        </Typography>
      )}
      {!run && (
        <EmptyState
          title="No run yet"
          description={
            view === 'plan'
              ? 'Fix any validation errors above and click Start load test from plan.'
              : 'Configure a target above and click Start load test.'
          }
          sx={{ height: 'auto', py: 4 }}
        />
      )}
      {run && <RunFigures snapshot={run.snapshot} verdict={run.verdict} />}
      {run?.snapshot && series.length > 1 && (
        <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(320px, 1fr))', gap: 1.5 }}>
          <LiveChart
            title="RPS"
            lines={[
              { label: 'ok', colour: 'var(--color-status-success)', values: series.map((p) => p.rps ?? 0) },
              { label: 'err', colour: 'var(--color-status-error)', values: series.map((p) => p.errRps ?? 0) },
            ]}
          />
          <LiveChart title="p95 latency" unit="ms" lines={[{ label: 'p95', colour: 'var(--color-status-warning)', values: series.map((p) => p.p95 ?? 0) }]} />
          <LiveChart title="Active users" lines={[{ label: 'users', colour: 'var(--color-text-muted)', values: series.map((p) => p.activeUsers ?? 0) }]} />
        </Box>
      )}
      {run && run.logs.length > 0 && (
        <Box
          component="pre"
          aria-label="Run log"
          sx={{
            m: 0,
            p: 1,
            minHeight: 120,
            maxHeight: 260,
            overflow: 'auto',
            fontFamily: 'var(--font-mono)',
            fontSize: 'var(--text-xs)',
            border: '1px solid var(--color-border)',
            borderRadius: 'var(--radius-sm)',
            background: 'var(--color-surface-2)',
            whiteSpace: 'pre-wrap',
          }}
        >
          {run.logs.join('\n')}
        </Box>
      )}
    </Box>
  );
}
