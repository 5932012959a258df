import { useState } from 'react';
import { Box, Button, ButtonBase, Typography } from '@mui/material';
import { ChevronDown, ChevronRight, Trash2 } from 'lucide-react';
import { useConsoleLogStore, type ConsoleEntry } from '@/stores/useConsoleLogStore';
import { useHistoryStore, type HistoryEntry } from '@/stores/useHistoryStore';

const asText = (v: unknown) => (v !== null && typeof v === 'object' ? JSON.stringify(v) : String(v));
export const consoleLine = (e: ConsoleEntry) => e.args.map(asText).join(' ');
const levelLabel = (l: string) => (l ? l[0].toUpperCase() + l.slice(1) : l) + ':';

export function statusColour(status: number): string {
  if (status === 0 || status >= 400) return 'var(--color-status-error)';
  if (status >= 200 && status < 300) return 'var(--color-status-success)';
  if (status >= 300 && status < 400) return 'var(--color-status-warning)';
  return 'var(--color-text-muted)';
}

const time = (t: number | string) => new Date(t).toLocaleTimeString();

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Box sx={{ mb: 1.5 }}>
      <Typography sx={{ fontSize: 'var(--text-xs)', fontWeight: 600, textTransform: 'uppercase', letterSpacing: '0.04em', color: 'var(--color-text-muted)', mb: 0.5 }}>
        {title}
      </Typography>
      {children}
    </Box>
  );
}

function Headers({ headers }: { headers?: Record<string, string> }) {
  const list = Object.entries(headers ?? {});
  if (list.length === 0) return null;
  return (
    <div>
      Headers:
      {list.map(([k, v]) => (
        <div key={k} style={{ paddingLeft: 12 }}>{`${k}: ${v}`}</div>
      ))}
    </div>
  );
}

function HistoryCard({ entry }: { entry: HistoryEntry }) {
  const [open, setOpen] = useState(false);
  const { request: rq, response: rs } = entry;
  const bad = rs.status === 0 || rs.status >= 400;
  return (
    <Box
      sx={{
        border: '1px solid',
        borderColor: bad ? 'var(--color-status-error)' : 'var(--color-border)',
        backgroundColor: bad ? 'var(--color-status-error-bg)' : 'transparent',
        borderRadius: 'var(--radius-md)',
        mb: 0.5,
      }}
    >
      <ButtonBase onClick={() => setOpen(!open)} sx={{ width: '100%', justifyContent: 'flex-start', gap: 1, px: 1, py: 0.5, fontFamily: 'inherit', fontSize: 'inherit' }}>
        <span>{time(entry.timestamp)}</span>
        <b>{rq.method}</b>
        <Box component="span" sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textAlign: 'left' }}>
          {rq.url}
        </Box>
        <span style={{ color: statusColour(rs.status) }}>{rs.status === 0 ? 'Error' : rs.status}</span>
        {rs.status > 0 && <span>{rs.elapsed_ms} ms</span>}
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
      </ButtonBase>
      {open && (
        <Box sx={{ px: 1.5, pb: 1 }}>
          <b>Request</b>
          <div>URL: {rq.url}</div>
          <div>Method: {rq.method}</div>
          <Headers headers={rq.headers} />
          {rq.body && <Box sx={{ maxHeight: 160, overflow: 'auto', whiteSpace: 'pre-wrap' }}>Body: {rq.body}</Box>}
          <Box sx={{ mt: 1 }}>
            <b>Response{rs.status === 0 && rs.error ? ' (Error)' : ''}</b>
          </Box>
          <div>Status: {rs.status === 0 ? '—' : rs.status}</div>
          {rs.status > 0 && <div>Time: {rs.elapsed_ms} ms</div>}
          {rs.status > 0 && <div>Size: {rs.size ?? 0} B</div>}
          <Headers headers={rs.headers} />
          <Box sx={{ maxHeight: 160, overflow: 'auto', whiteSpace: 'pre-wrap', color: bad ? 'var(--color-status-error)' : undefined }}>
            Body: {rs.error || rs.body || '(empty)'}
          </Box>
        </Box>
      )}
    </Box>
  );
}

export function ConsolePanel() {
  const entries = useConsoleLogStore((s) => s.entries);
  const clear = useConsoleLogStore((s) => s.clear);
  const history = useHistoryStore((s) => s.entries);
  return (
    <Box data-testid="console-panel" sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0, backgroundColor: 'var(--color-surface-1)' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, height: 36, flexShrink: 0, borderBottom: '1px solid var(--color-border)' }}>
        <Typography sx={{ flex: 1, fontWeight: 600, fontSize: 'var(--text-sm)' }}>Logs</Typography>
        <Button size="small" variant="outlined" startIcon={<Trash2 size={14} />} onClick={clear} sx={{ height: 24 }}>
          Clear
        </Button>
      </Box>
      <Box sx={{ flex: 1, overflow: 'auto', p: 1.5, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' }}>
        {entries.length > 0 && (
          <Section title="Script output">
            {entries.slice(-100).map((e) => (
              <div
                key={e.id}
                style={{ color: e.level === 'error' ? 'var(--color-status-error)' : e.level === 'warn' ? '#f59e0b' : undefined }}
              >
                {`${time(e.time)} ${levelLabel(e.level)} ${consoleLine(e)}`}
              </div>
            ))}
          </Section>
        )}
        <Section title="Request history">
          {entries.length === 0 && history.length === 0 ? (
            <Typography sx={{ color: 'var(--color-text-muted)', fontSize: 'inherit', fontFamily: 'inherit' }}>No logs yet.</Typography>
          ) : (
            history.slice(0, 100).map((h) => <HistoryCard key={h.id} entry={h} />)
          )}
        </Section>
      </Box>
    </Box>
  );
}
