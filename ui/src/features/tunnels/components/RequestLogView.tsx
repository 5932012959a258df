import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Box, Button, CircularProgress, IconButton, InputBase, Tab, Tabs, Typography } from '@mui/material';
import { Repeat, Trash2 } from 'lucide-react';
import { EmptyState } from '@/components/EmptyState';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { BodyViewer, type BodyFormat, type BodyViewMode } from '@/features/requests';
import { badgeColour, bodyFormat, computeStats, formatBytes, formatUptime, replayRequestOf } from '../model';
import { requestListGap, useTunnelRuntimeStore, watchTunnelTraffic, type InflightEntry, type ListedRecord, type RuntimeState } from '../tunnelRuntime';
import './RequestLogView.css';

const NO_RECORDS: ListedRecord[] = [];
const NO_INFLIGHT: InflightEntry[] = [];

/** The statistics, request list and details of one owner (a tunnel or a mock share). */
export function RequestLogView({ ownerKey }: { ownerKey: string }) {
  const root = useRef<HTMLDivElement>(null);
  const shown = useShown(root);
  // Events come while the view is shown; what came before, or while it was
  // kept hidden (its tab behind another), is the program's log.
  useEffect(() => {
    if (!shown) return;
    const release = watchTunnelTraffic();
    void useTunnelRuntimeStore.getState().loadRequests(ownerKey);
    return release;
  }, [ownerKey, shown]);
  const [selected, setSelected] = useState<ListedRecord | null>(null);
  const [filter, setFilter] = useState('');
  return (
    <Box ref={root} sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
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
          <RequestList ownerKey={ownerKey} filter={filter} selected={selected} onSelect={setSelected} />
        </Box>
        <Box sx={{ flex: 1, minWidth: 0, overflow: 'auto' }}>
          {selected ? <Details ownerKey={ownerKey} record={selected} /> : <EmptyState title="No request selected" titleSx={{ fontSize: '1rem' }} description="Select a request from the list to inspect it." />}
        </Box>
      </Box>
    </Box>
  );
}

/**
 * Whether the element is on the screen: a tab kept mounted behind another is
 * skipped by the renderer (it intersects nothing), and a view nobody sees is
 * sent no events.
 * Without IntersectionObserver it counts as shown.
 */
function useShown(ref: React.RefObject<HTMLElement | null>): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver !== 'function') return;
    const seen = new IntersectionObserver((entries) => {
      const last = entries.at(-1);
      if (last) setShown(last.isIntersecting);
    });
    seen.observe(el);
    return () => seen.disconnect();
  }, [ref]);
  return shown;
}

const ROW_HEIGHT = 30;
// Rows drawn past each edge of the list's view: a batch draws each of them again.
const OVERSCAN = 2;

/**
 * What is drawn in the frame that draws an owner's list (the statistics): a
 * frame of its own costs the page about as much as the batch's, whatever it
 * changes.
 */
const drawnAlong = new Map<string, Set<() => void>>();
const drawAlong = (key: string, draw: () => void) => {
  let all = drawnAlong.get(key);
  if (!all) drawnAlong.set(key, (all = new Set()));
  all.add(draw);
  return () => {
    all.delete(draw);
    if (!all.size) drawnAlong.delete(key);
  };
};

type Listed = { records: ListedRecord[]; inflight: InflightEntry[] };
const listedOf = (s: RuntimeState, key: string): Listed => ({ records: s.requestsByTunnelId[key] ?? NO_RECORDS, inflight: s.inflightByTunnelId[key] ?? NO_INFLIGHT });
const sameListed = (a: Listed, b: Listed) => a.records === b.records && a.inflight === b.inflight;

/** The rows in sight, by index (in-flight entries first), without those drawn past the edges. */
type InSight = { startIndex: number; endIndex: number } | null;

/**
 * Whether `now` changes none of the rows in sight in `shown` once they are
 * kept where they are: the list is scrolled away from its top, past the rows
 * in flight, and every record in sight is still listed, the same distance
 * below the one that was on top (newer ones came above it, older ones may
 * have left below).
 */
function nothingNewInSight(shown: Listed, now: Listed, sight: InSight): boolean {
  if (!sight || sight.startIndex === 0 || sight.startIndex < shown.inflight.length) return false;
  const top = shown.records[0];
  const moved = top ? now.records.indexOf(top) : -1;
  if (moved < 0) return false;
  const first = sight.startIndex - shown.inflight.length;
  const last = Math.min(sight.endIndex - shown.inflight.length, shown.records.length - 1);
  for (let i = first; i <= last; i++) if (now.records[i + moved] !== shown.records[i]) return false;
  return true;
}

/**
 * The owner's lists as of the last animation frame: the store takes each
 * batch at once, and the list is drawn again at most once a frame however
 * many batches came in it (none while the page is hidden). The rows are
 * drawn inside the frame's own callback: left to React's scheduler they
 * would land after it and cost a second frame.
 * While the list is scrolled away from its top, the rows in sight stay as
 * they are: what comes above them is drawn once it is scrolled back up.
 */
function useListedByFrame(ownerKey: string, view: React.RefObject<HTMLElement | null>, sight: React.MutableRefObject<() => InSight>, filter: string): Listed {
  const [listed, setListed] = useState(() => listedOf(useTunnelRuntimeStore.getState(), ownerKey));
  const recheck = useRef(() => {});
  useEffect(() => {
    let frame = 0;
    let wait: ReturnType<typeof setTimeout> | undefined;
    let drawnAt = -Infinity;
    let held = false;
    let shown = listedOf(useTunnelRuntimeStore.getState(), ownerKey);
    setListed(shown);
    const take = () => {
      frame = 0;
      const now = listedOf(useTunnelRuntimeStore.getState(), ownerKey);
      held = false;
      if (sameListed(now, shown)) return;
      // A frame that changes no row in sight costs the page as much as one that does.
      if (nothingNewInSight(shown, now, sight.current())) {
        held = true;
        return;
      }
      shown = now;
      drawnAt = performance.now();
      flushSync(() => {
        setListed(now);
        for (const along of drawnAlong.get(ownerKey) ?? []) along();
      });
    };
    const off = useTunnelRuntimeStore.subscribe((s) => {
      if (frame || wait !== undefined) return;
      const now = listedOf(s, ownerKey);
      if (sameListed(now, shown)) return;
      if (nothingNewInSight(shown, now, sight.current())) {
        held = true;
        return;
      }
      // A frame costs the page several ms however little it changes: a quiet
      // tunnel's small batches are drawn together, at most one frame a quarter
      // second, unless the list is under the pointer or has the focus.
      const left = drawnAt + QUIET_FRAME_MS - performance.now();
      if (left <= 0 || view.current?.matches(':hover, :focus-within')) frame = requestAnimationFrame(take);
      else
        wait = setTimeout(() => {
          wait = undefined;
          frame = requestAnimationFrame(take);
        }, left);
    });
    // Scrolled (or filtered), the rows held back may come into sight.
    const scrolled = () => {
      if (held && !frame) frame = requestAnimationFrame(take);
    };
    recheck.current = scrolled;
    const el = view.current;
    el?.addEventListener('scroll', scrolled, { passive: true });
    return () => {
      off();
      el?.removeEventListener('scroll', scrolled);
      clearTimeout(wait);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ownerKey, view, sight]);
  useEffect(() => recheck.current(), [filter]);
  return listed;
}

// The least time between two frames that draw the list while nobody points at it.
const QUIET_FRAME_MS = 250;

function RequestList({ ownerKey, filter, selected, onSelect }: { ownerKey: string; filter: string; selected: ListedRecord | null; onSelect: (r: ListedRecord) => void }) {
  const host = useRef<HTMLDivElement>(null);
  // The virtualizer's rows in sight as of the last scroll, read when a batch comes.
  const sight = useRef<() => InSight>(() => null);
  const { records, inflight } = useListedByFrame(ownerKey, host, sight, filter);
  const f = filter.trim().toLowerCase();
  const shownRecords = useMemo(
    () => (f ? records.filter((r) => r.method.toLowerCase().includes(f) || r.path.toLowerCase().includes(f) || String(r.status).includes(f)) : records),
    [records, f],
  );
  const shownInflight = useMemo(() => (f ? inflight.filter((r) => r.method.toLowerCase().includes(f) || r.path.toLowerCase().includes(f)) : inflight), [inflight, f]);
  // Only the rows in sight are drawn, each in a slot of its own: a busy
  // tunnel replaces most of the 500 in every batch, and a slot keeps its
  // element and changes its texts, where a row keyed by its record was made
  // anew (its styles worked out and matched again) in every batch.
  const count = shownInflight.length + shownRecords.length;
  const rows = useVirtualizer({ count, getScrollElement: () => host.current, estimateSize: () => ROW_HEIGHT, overscan: OVERSCAN, initialRect: { width: 360, height: 900 } });
  const items = rows.getVirtualItems();
  // A filter's rows are not the list's: a batch may change any of them.
  useEffect(() => {
    sight.current = () => (f ? null : rows.range);
  }, [rows, f]);
  // A busy tunnel's batches bring the rows on top; the rows below them, and a
  // filter's pick of the whole list, come from the program's log when shown.
  const whole = requestListGap(ownerKey);
  const needsLog = whole !== undefined && (f !== '' || (items.at(-1)?.index ?? 0) >= shownInflight.length + whole);
  // Each batch's list again only while the log is needed: an effect to run
  // costs the page a task of its own after the frame that drew the batch.
  const logFor = needsLog ? records : null;
  useEffect(() => {
    if (logFor) void useTunnelRuntimeStore.getState().loadRequests(ownerKey);
  }, [logFor, ownerKey]);
  // One handler for every row: a row that looks as it did is not drawn again
  // when another record moves into its slot, so a click picks the record the
  // slot shows now, not the one its row was drawn for.
  const pick = (e: React.MouseEvent) => {
    const slot = (e.target as Element).closest<HTMLElement>('[data-slot]');
    const r = slot ? shownRecords[Number(slot.dataset.slot) - shownInflight.length] : undefined;
    if (r) onSelect(r);
  };
  return (
    <div className="trl-list-box">
      <div ref={host} className="trl-list" role="list" aria-label="Requests" onClick={pick}>
        {count === 0 ? (
          <NoRequests ownerKey={ownerKey} />
        ) : (
          <div className="trl-rows" style={{ height: rows.getTotalSize() }}>
            {items.map((v) => {
              const r = v.index < shownInflight.length ? null : shownRecords[v.index - shownInflight.length];
              return (
                <div key={v.index} data-slot={v.index} className="trl-slot" style={{ transform: `translateY(${v.start}px)` }}>
                  {r ? <SlotRow record={r} selected={selected === r} /> : <SlotRow entry={shownInflight[v.index]} />}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}

function NoRequests({ ownerKey }: { ownerKey: string }) {
  const publicUrl = useTunnelRuntimeStore((s) => s.statusByTunnelId[ownerKey]?.publicUrl);
  return (
    <EmptyState title="No requests yet" titleSx={{ fontSize: '1rem' }} description={publicUrl ? `Send a request to ${publicUrl}` : 'Start the tunnel to see traffic here.'} />
  );
}

type SlotRowProps = { record?: ListedRecord; entry?: InflightEntry; selected?: boolean };

// What a row shows of its record or entry: a busy tunnel moves every record
// down a slot or more each batch, and a slot whose new record looks as the
// old one did (the same endpoint polled, answered alike) is not drawn again.
const looksAlike = (a: SlotRowProps, b: SlotRowProps): boolean => {
  if (a.selected !== b.selected) return false;
  const x = a.record;
  const y = b.record;
  if (x && y)
    return (
      x === y ||
      (x.status === y.status &&
        (x.error === null) === (y.error === null) &&
        x.method === y.method &&
        x.path === y.path &&
        x.clientIp === y.clientIp &&
        x.durationMs === y.durationMs &&
        x.replayed === y.replayed)
    );
  if (x || y) return false;
  return a.entry === b.entry || (a.entry?.method === b.entry?.method && a.entry?.path === b.entry?.path);
};

// One component for both kinds of row, so a slot that turns from an entry in
// flight to a record keeps its element.
const SlotRow = memo(function SlotRow({ record: r, entry, selected }: SlotRowProps) {
  if (!r)
    return (
      <button type="button" role="listitem" tabIndex={-1} className="trl-row trl-inflight">
        <span className="trl-badge" style={{ color: 'var(--color-text-muted)' }}>
          …
        </span>
        <span className="trl-method">{entry?.method}</span>
        <span className="trl-path" title={entry?.path}>
          {entry?.path}
        </span>
      </button>
    );
  return (
    <button type="button" role="listitem" className={selected ? 'trl-row trl-selected' : 'trl-row'}>
      <span className="trl-badge" style={{ color: badgeColour(r) }}>
        {r.status === 0 ? 'err' : String(r.status)}
      </span>
      <span className="trl-method">{r.method}</span>
      <span className="trl-path" title={r.path}>
        {r.path}
      </span>
      <span className="trl-muted">{r.clientIp ?? '—'}</span>
      <span className="trl-muted trl-ms">{`${r.durationMs}ms`}</span>
      {r.replayed && (
        <Tooltip title="Replayed request">
          <Repeat size={13} />
        </Tooltip>
      )}
    </button>
  );
}, looksAlike);

function Spark({ values, colour }: { values: number[]; colour: string }) {
  if (!values.some((v) => v > 0)) return null;
  const min = Math.min(...values);
  const max = Math.max(...values);
  const y = (v: number) => (max === min ? 10 : 20 - ((v - min) / (max - min)) * 20);
  const points = values.map((v, i) => `${i},${y(v).toFixed(1)}`).join(' ');
  return (
    <div className="trl-spark">
      <svg width={60} height={20} aria-hidden>
        <polyline points={points} fill="none" stroke={colour} strokeWidth={1} data-testid="sparkline" />
      </svg>
    </div>
  );
}

const sameNumbers = (a: readonly number[] | undefined, b: readonly number[] | undefined) =>
  a === b || (!!a && !!b && a.length === b.length && a.every((v, i) => v === b[i]));

const CLASS_COLOURS = ['var(--color-status-success)', 'var(--color-accent)', 'var(--color-status-warning)', 'var(--color-status-error)'];

type CardProps = { label: string; value?: string; classes?: readonly number[]; spark?: number[]; sparkColour?: string; width?: number };

// The strip's numbers change up to twice a second, and a card whose own did
// not (its value, its line) is not drawn again with the others. Its looks are
// fixed classes (a styled box worked its styles out again on each drawing),
// and its value line and sparkline are sized alone, so a new number is laid
// out inside them, not with the strip and the page around it.
const Card = memo(
  function Card({ label, value, classes, spark, sparkColour = 'var(--color-accent)', width }: CardProps) {
    const hasSpark = !!spark && spark.some((v) => v > 0);
    return (
      <div data-testid={`stat-${label}`} className="trl-card" style={{ width: width ?? (hasSpark ? 190 : 140) }}>
        <div className="trl-card-text">
          <p className="trl-card-label">{label}</p>
          <div className={classes ? 'trl-card-value trl-card-classes-line' : 'trl-card-value'}>
            {classes ? (
              <div className="trl-card-classes">
                {classes.map((n, i) => (
                  <span key={i} style={{ color: CLASS_COLOURS[i] }}>
                    {`${i + 2}xx ${n}`}
                  </span>
                ))}
              </div>
            ) : (
              value
            )}
          </div>
        </div>
        {spark && <Spark values={spark} colour={sparkColour} />}
      </div>
    );
  },
  (a, b) => a.label === b.label && a.value === b.value && a.sparkColour === b.sparkColour && a.width === b.width && sameNumbers(a.classes, b.classes) && sameNumbers(a.spark, b.spark),
);

// How often the statistics are worked out again; and how long after the last
// time a frame that draws a batch takes them along, so that while batches come
// (two a second or more) they never need a frame of their own.
const STATS_MS = 1000;
const STATS_ALONG_MS = 500;

function StatsStrip({ ownerKey }: { ownerKey: string }) {
  // From the store as it then is: a busy tunnel's batches change the list
  // several times a second, and the strip does not follow each.
  const statsNow = () => {
    const s = useTunnelRuntimeStore.getState();
    return computeStats(s.requestsByTunnelId[ownerKey] ?? NO_RECORDS, s.statusByTunnelId[ownerKey], Date.now());
  };
  const [st, setSt] = useState(statsNow);
  useEffect(() => {
    let last = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const update = () => {
      clearTimeout(timer);
      last = Date.now();
      setSt(statsNow());
      timer = setTimeout(update, STATS_MS);
    };
    update();
    const off = drawAlong(ownerKey, () => {
      if (Date.now() - last >= STATS_ALONG_MS) update();
    });
    return () => {
      off();
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- statsNow reads ownerKey alone
  }, [ownerKey]);
  return (
    <div className="trl-strip" aria-label="Tunnel statistics">
      <Card label="Req/s" value={st.reqPerSec.toFixed(1)} spark={st.counts} />
      <Card label="p50" value={`${Math.round(st.p50)} ms`} spark={st.durations} sparkColour="var(--color-status-warning)" />
      <Card label="p95" value={`${Math.round(st.p95)} ms`} spark={st.durations} sparkColour="var(--color-status-error)" />
      <Card label="Status" width={300} classes={st.classes} />
      <Card label="Bytes in" value={formatBytes(st.bytesIn)} spark={st.bytes} />
      <Card label="Bytes out" value={formatBytes(st.bytesOut)} spark={st.bytes} />
      <Card label="Uptime" value={formatUptime(st.uptimeMs)} />
    </div>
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
