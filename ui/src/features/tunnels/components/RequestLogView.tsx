import { memo, useEffect, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Box, Button, ButtonBase, CircularProgress, IconButton, InputBase, Tab, Tabs, Typography } from '@mui/material';
import { Repeat, Trash2 } from 'lucide-react';
import { EmptyState } from '@/components/EmptyState';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { BodyViewer, type BodyFormat, type BodyViewMode } from '@/features/requests';
import { badgeColour, bodyFormat, computeStats, formatBytes, formatUptime, replayRequestOf } from '../model';
import { useTunnelRuntimeStore, watchTunnelTraffic, type InflightEntry, type ListedRecord } from '../tunnelRuntime';

const NO_RECORDS: ListedRecord[] = [];
const NO_INFLIGHT: InflightEntry[] = [];

/** The statistics, request list and details of one owner (a tunnel or a mock share). */
export function RequestLogView({ ownerKey }: { ownerKey: string }) {
  const records = useTunnelRuntimeStore((s) => s.requestsByTunnelId[ownerKey] ?? NO_RECORDS);
  const inflight = useTunnelRuntimeStore((s) => s.inflightByTunnelId[ownerKey] ?? NO_INFLIGHT);
  const status = useTunnelRuntimeStore((s) => s.statusByTunnelId[ownerKey]);
  // Events come while the view is open; what came before is the program's log.
  useEffect(() => {
    const release = watchTunnelTraffic();
    void useTunnelRuntimeStore.getState().loadRequests(ownerKey);
    return release;
  }, [ownerKey]);
  const [selected, setSelected] = useState<ListedRecord | null>(null);
  const [filter, setFilter] = useState('');
  const f = filter.trim().toLowerCase();
  const shownRecords = records.filter((r) => !f || r.method.toLowerCase().includes(f) || r.path.toLowerCase().includes(f) || String(r.status).includes(f));
  const shownInflight = inflight.filter((r) => !f || r.method.toLowerCase().includes(f) || r.path.toLowerCase().includes(f));
  // Only the rows in sight are drawn: a busy tunnel replaces most of the 500
  // in every batch, and drawing them all took the page's whole thread.
  const host = useRef<HTMLDivElement>(null);
  const count = shownInflight.length + shownRecords.length;
  const rowKey = (i: number) => (i < shownInflight.length ? `in-${shownInflight[i].id}` : recordRowKey(shownRecords[i - shownInflight.length]));
  const rows = useVirtualizer({ count, getScrollElement: () => host.current, estimateSize: () => ROW_HEIGHT, overscan: 10, getItemKey: rowKey, initialRect: { width: 360, height: 900 } });
  return (
    <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <StatsStrip ownerKey={ownerKey} />
      <Box sx={{ flex: 1, display: 'flex', minHeight: 0, borderTop: '1px solid var(--color-border)' }}>
        <Box sx={{ width: 360, flexShrink: 0, display: 'flex', flexDirection: 'column', borderRight: '1px solid var(--color-border)', minHeight: 0 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, height: 36, borderBottom: '1px solid var(--color-border)' }}>
            <InputBase
              placeholder="Filter by method, path, status…"
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              sx={{ flex: 1, fontSize: 'var(--text-sm)' }}
              inputProps={{ 'aria-label': 'Filter requests' }}
            />
            <Tooltip title="Clear">
              <IconButton size="small" aria-label="Clear requests" onClick={() => useTunnelRuntimeStore.getState().clearRequests(ownerKey)}>
                <Trash2 size={15} />
              </IconButton>
            </Tooltip>
          </Box>
          <Box ref={host} sx={{ flex: 1, overflow: 'auto' }} role="list" aria-label="Requests">
            {shownRecords.length === 0 && shownInflight.length === 0 ? (
              <EmptyState
                title="No requests yet"
                titleSx={{ fontSize: '1rem' }}
                description={status?.publicUrl ? `Send a request to ${status.publicUrl}` : 'Start the tunnel to see traffic here.'}
              />
            ) : (
              <Box sx={{ height: rows.getTotalSize(), position: 'relative' }}>
                {rows.getVirtualItems().map((v) => {
                  const r = v.index < shownInflight.length ? null : shownRecords[v.index - shownInflight.length];
                  return (
                    <Box key={v.key} sx={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)` }}>
                      {r ? <RecordRow record={r} selected={selected === r} onSelect={setSelected} /> : <InflightRow entry={shownInflight[v.index]} />}
                    </Box>
                  );
                })}
              </Box>
            )}
          </Box>
        </Box>
        <Box sx={{ flex: 1, minWidth: 0, overflow: 'auto' }}>
          {selected ? <Details ownerKey={ownerKey} record={selected} /> : <EmptyState title="No request selected" titleSx={{ fontSize: '1rem' }} description="Select a request from the list to inspect it." />}
        </Box>
      </Box>
    </Box>
  );
}

const ROW_HEIGHT = 30;
const recordRowKey = (r: ListedRecord) => `${r.id}-${r.replayId ?? ''}-${r.startedAt}`;

// A batch of a busy tunnel adds many rows and keeps the rest: a kept row
// (the same record, still (un)selected) is not drawn again.
const RecordRow = memo(function RecordRow({ record: r, selected, onSelect }: { record: ListedRecord; selected: boolean; onSelect: (r: ListedRecord) => void }) {
  return (
    <Row
      badge={r.status === 0 ? 'err' : String(r.status)}
      colour={badgeColour(r)}
      method={r.method}
      path={r.path}
      ip={r.clientIp ?? '—'}
      ms={r.durationMs}
      replayed={r.replayed}
      selected={selected}
      onClick={() => onSelect(r)}
    />
  );
});

const InflightRow = memo(function InflightRow({ entry }: { entry: InflightEntry }) {
  return <Row badge="…" colour="var(--color-text-muted)" method={entry.method} path={entry.path} dim />;
});

function Row(p: { badge: string; colour: string; method: string; path: string; ip?: string; ms?: number; replayed?: boolean; dim?: boolean; selected?: boolean; onClick?: () => void }) {
  return (
    <ButtonBase
      role="listitem"
      onClick={p.onClick}
      sx={{
        width: '100%',
        justifyContent: 'flex-start',
        gap: 1,
        px: 1,
        height: ROW_HEIGHT,
        fontSize: 'var(--text-sm)',
        opacity: p.dim ? 0.6 : 1,
        backgroundColor: p.selected ? 'var(--color-button)' : 'transparent',
        '&:hover': { backgroundColor: 'var(--color-button)' },
        ...(p.dim ? { animation: 'tunnel-pulse 1.2s ease-in-out infinite', '@keyframes tunnel-pulse': { '50%': { opacity: 0.3 } } } : {}),
      }}
    >
      <Box component="span" sx={{ minWidth: 34, fontFamily: 'var(--font-mono)', fontWeight: 700, color: p.colour }}>
        {p.badge}
      </Box>
      <Box component="span" sx={{ fontWeight: 600, minWidth: 44, textAlign: 'left' }}>
        {p.method}
      </Box>
      <Box component="span" title={p.path} sx={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textAlign: 'left', fontFamily: 'var(--font-mono)' }}>
        {p.path}
      </Box>
      {p.ip && (
        <Box component="span" sx={{ color: 'var(--color-text-muted)', fontSize: 'var(--text-xs)' }}>
          {p.ip}
        </Box>
      )}
      {p.ms !== undefined && <Box component="span" sx={{ color: 'var(--color-text-muted)', fontSize: 'var(--text-xs)', minWidth: 40, textAlign: 'right' }}>{p.ms}ms</Box>}
      {p.replayed && (
        <Tooltip title="Replayed request">
          <Repeat size={13} />
        </Tooltip>
      )}
    </ButtonBase>
  );
}

function Spark({ values, colour }: { values: number[]; colour: string }) {
  if (!values.some((v) => v > 0)) return null;
  const min = Math.min(...values);
  const max = Math.max(...values);
  const y = (v: number) => (max === min ? 10 : 20 - ((v - min) / (max - min)) * 20);
  const points = values.map((v, i) => `${i},${y(v).toFixed(1)}`).join(' ');
  return (
    <svg width={60} height={20} aria-hidden>
      <polyline points={points} fill="none" stroke={colour} strokeWidth={1} data-testid="sparkline" />
    </svg>
  );
}

function Card({ label, value, spark, sparkColour = 'var(--color-accent)', width }: { label: string; value: React.ReactNode; spark?: number[]; sparkColour?: string; width?: number }) {
  const hasSpark = !!spark && spark.some((v) => v > 0);
  return (
    <Box data-testid={`stat-${label}`} sx={{ width: width ?? (hasSpark ? 190 : 140), px: 1.5, py: 1, border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', display: 'flex', alignItems: 'center', gap: 1 }}>
      <Box sx={{ flex: 1 }}>
        <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>{label}</Typography>
        <Box sx={{ fontSize: 'var(--text-md)', fontWeight: 600 }}>{value}</Box>
      </Box>
      {spark && <Spark values={spark} colour={sparkColour} />}
    </Box>
  );
}

function StatsStrip({ ownerKey }: { ownerKey: string }) {
  const records = useTunnelRuntimeStore((s) => s.requestsByTunnelId[ownerKey] ?? NO_RECORDS);
  const status = useTunnelRuntimeStore((s) => s.statusByTunnelId[ownerKey]);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  // The clock of the last tick may lag a record that has just ended.
  const st = computeStats(records, status, Math.max(now, Date.now()));
  const classColour = ['var(--color-status-success)', 'var(--color-accent)', 'var(--color-status-warning)', 'var(--color-status-error)'];
  return (
    <Box sx={{ display: 'flex', gap: 1, p: 1.5, flexWrap: 'wrap' }} aria-label="Tunnel statistics">
      <Card label="Req/s" value={st.reqPerSec.toFixed(1)} spark={st.counts} />
      <Card label="p50" value={`${Math.round(st.p50)} ms`} spark={st.durations} sparkColour="var(--color-status-warning)" />
      <Card label="p95" value={`${Math.round(st.p95)} ms`} spark={st.durations} sparkColour="var(--color-status-error)" />
      <Card
        label="Status"
        width={300}
        value={
          <Box sx={{ display: 'flex', gap: 1, fontSize: 'var(--text-sm)' }}>
            {st.classes.map((n, i) => (
              <Box key={i} component="span" sx={{ color: classColour[i], fontFamily: 'var(--font-mono)' }}>
                {`${i + 2}xx ${n}`}
              </Box>
            ))}
          </Box>
        }
      />
      <Card label="Bytes in" value={formatBytes(st.bytesIn)} spark={st.bytes} />
      <Card label="Bytes out" value={formatBytes(st.bytesOut)} spark={st.bytes} />
      <Card label="Uptime" value={formatUptime(st.uptimeMs)} />
    </Box>
  );
}

function HeaderTable({ headers }: { headers: Record<string, string[]> }) {
  const entries = Object.entries(headers);
  if (entries.length === 0) return <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>No headers.</Typography>;
  return <NameValueTable rows={entries.map(([k, v]) => [k, v.join(', ')])} />;
}

/** Rows of name and value in the order given; a name may repeat (query keys do). */
function NameValueTable({ rows }: { rows: [string, string][] }) {
  return (
    <Box component="table" sx={{ fontSize: 'var(--text-sm)', borderCollapse: 'collapse', width: '100%', '& td': { py: 0.25, pr: 2, verticalAlign: 'top', fontFamily: 'var(--font-mono)' } }}>
      <tbody>
        {rows.map(([k, v], i) => (
          <tr key={i}>
            <td style={{ color: 'var(--color-text-muted)', whiteSpace: 'nowrap', width: 220 }}>{k}</td>
            <td style={{ wordBreak: 'break-all' }}>{v}</td>
          </tr>
        ))}
      </tbody>
    </Box>
  );
}

function Body({ text, binary, truncated, headers, state }: { text: string; binary: boolean; truncated: boolean; headers: Record<string, string[]>; state: 'loading' | 'gone' | 'ready' }) {
  const [format, setFormat] = useState<BodyFormat>(() => bodyFormat(headers));
  const [viewMode, setViewMode] = useState<BodyViewMode>('pretty');
  if (state === 'loading')
    return (
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', fontSize: 'var(--text-sm)' }}>
        <CircularProgress size={14} /> Loading body…
      </Box>
    );
  if (state === 'gone') return <Typography sx={{ fontSize: 'var(--text-sm)' }}>Body no longer available (evicted from the capture buffer).</Typography>;
  if (binary) return <Typography sx={{ fontSize: 'var(--text-sm)' }}>{`Binary body (${text.length} bytes captured) — not shown.`}</Typography>;
  if (text === '') return <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>No body.</Typography>;
  return (
    <>
      <Box sx={{ height: 320, display: 'flex', flexDirection: 'column', border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', overflow: 'hidden' }}>
        <BodyViewer body={text} bodyFormat={format} onBodyFormat={setFormat} viewMode={viewMode} onViewMode={setViewMode} testId="tunnel-body" />
      </Box>
      {truncated && <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', mt: 0.5 }}>Body truncated at 64 KB.</Typography>}
    </>
  );
}

const section = { fontSize: 'var(--text-xs)', fontWeight: 600, textTransform: 'uppercase', letterSpacing: '0.04em', color: 'var(--color-text-muted)', mt: 2, mb: 0.5 } as const;

function Details({ ownerKey, record }: { ownerKey: string; record: ListedRecord }) {
  const [tab, setTab] = useState<'response' | 'request'>('response');
  const [replaying, setReplaying] = useState(false);
  const loaded = useTunnelRuntimeStore((s) => (record.bodiesDetached ? s.bodiesByTunnelId[ownerKey]?.[record.id] : undefined));
  const known = useTunnelRuntimeStore((s) => record.bodiesDetached && record.id in (s.bodiesByTunnelId[ownerKey] ?? {}));
  useEffect(() => {
    if (record.bodiesDetached) void useTunnelRuntimeStore.getState().loadBodies(ownerKey, record.id);
  }, [ownerKey, record]);
  const state: 'loading' | 'gone' | 'ready' = !record.bodiesDetached ? 'ready' : !known ? 'loading' : loaded === null ? 'gone' : 'ready';
  const requestBody = record.bodiesDetached ? (loaded?.requestBody ?? '') : record.requestBody;
  const responseBody = record.bodiesDetached ? (loaded?.responseBody ?? '') : record.responseBody;
  const params = record.query ? [...new URLSearchParams(record.query.replace(/^\?/, ''))] : [];
  const replay = async () => {
    setReplaying(true);
    await useTunnelRuntimeStore.getState().replay(ownerKey, replayRequestOf(record, requestBody));
    setReplaying(false);
  };
  return (
    <Box sx={{ p: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Box component="span" sx={{ fontFamily: 'var(--font-mono)', fontWeight: 700, color: badgeColour(record, true) }}>
          {record.status === 0 ? 'err' : record.status}
        </Box>
        <Box component="span" sx={{ fontWeight: 600 }}>
          {record.method}
        </Box>
        <Box component="span" sx={{ fontFamily: 'var(--font-mono)', flex: 1, overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {record.path}
        </Box>
        <Tooltip title={record.requestBodyBinary ? 'Cannot replay a binary request body' : ''}>
          <span>
            <Button size="small" variant="outlined" startIcon={<Repeat size={14} />} disabled={replaying || state === 'loading' || record.requestBodyBinary} onClick={() => void replay()}>
              Replay
            </Button>
          </span>
        </Tooltip>
      </Box>
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', mt: 0.5 }}>
        {`${record.durationMs}ms · in ${record.bytesIn}B · out ${record.bytesOut}B`}
      </Typography>
      {record.error && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-status-error)', mt: 0.5 }}>{record.error}</Typography>}
      <Tabs value={tab} onChange={(_e, v: 'response' | 'request') => setTab(v)} sx={{ mt: 1, minHeight: 32, '& .MuiTab-root': { minHeight: 32 } }}>
        <Tab value="request" label="Request" />
        <Tab value="response" label="Response" />
      </Tabs>
      {tab === 'request' ? (
        <>
          {params.length > 0 && (
            <>
              <Typography sx={section}>Query params</Typography>
              <NameValueTable rows={params} />
            </>
          )}
          <Typography sx={section}>Headers</Typography>
          <HeaderTable headers={record.requestHeaders} />
          <Typography sx={section}>Body</Typography>
          <Body key={`${record.id}-${record.replayId ?? ''}-request`} text={requestBody} binary={record.requestBodyBinary} truncated={record.requestBodyTruncated} headers={record.requestHeaders} state={state} />
        </>
      ) : (
        <>
          <Typography sx={section}>Headers</Typography>
          <HeaderTable headers={record.responseHeaders} />
          <Typography sx={section}>Body</Typography>
          <Body key={`${record.id}-${record.replayId ?? ''}-response`} text={responseBody} binary={record.responseBodyBinary} truncated={record.responseBodyTruncated} headers={record.responseHeaders} state={state} />
        </>
      )}
    </Box>
  );
}
