import { useMemo, useRef, useState } from 'react';
import { Alert, Box, Button, ButtonBase, IconButton, InputBase, ToggleButton, ToggleButtonGroup, Tooltip } from '@mui/material';
import { ArrowDownLeft, ArrowUpRight, Check, Copy, Search } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCopyFlash } from '@/components/useCopyFlash';
import { MESSAGE_LOG_LIMIT, useResponseStore, type ConnectionState, type MqttMessage, type WsMessage } from '../useResponseStore';
import { formatJson, formatXml } from '../model/format';
import { filterWsMessages, oneLine, timeOfDay, type DirectionFilter } from '../model/messageLog';

// The live logs of WebSocket and MQTT tabs in the response panel.

function DroppedNotice({ dropped }: { dropped?: number }) {
  if (!dropped) return null;
  return (
    <Alert severity="info" sx={{ mx: 1.5, my: 0.5, py: 0 }} data-testid="log-dropped">
      {dropped.toLocaleString('en-US')} older messages were dropped; the log keeps the newest {MESSAGE_LOG_LIMIT.toLocaleString('en-US')}.
    </Alert>
  );
}

const badgeSx = (out: boolean) => ({
  fontSize: 11,
  fontWeight: 600,
  px: 0.75,
  borderRadius: 1,
  flexShrink: 0,
  color: out ? 'var(--color-method-post)' : 'var(--color-method-get)',
  border: '1px solid currentColor',
});

export function WsLog({ tabId, state }: { tabId: string; state: ConnectionState<WsMessage> }) {
  const [search, setSearch] = useState('');
  const [dir, setDir] = useState<DirectionFilter>('all');
  const [expanded, setExpanded] = useState<string | null>(null);
  const shown = useMemo(() => filterWsMessages(state.messages, dir, search), [state.messages, dir, search]);
  const host = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({ count: shown.length, getScrollElement: () => host.current, estimateSize: () => 32, overscan: 12, getItemKey: (i) => shown[i].id });
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="ws-log">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, flexShrink: 0 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, flex: 1, border: '1px solid var(--color-border)', borderRadius: 1, px: 1 }}>
          <Search size={14} />
          <InputBase value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Search messages…" inputProps={{ 'aria-label': 'Search messages' }} sx={{ flex: 1, fontSize: 'var(--text-sm)' }} />
          {search.trim() !== '' && (
            <Button size="small" onClick={() => setSearch('')}>
              Clear
            </Button>
          )}
        </Box>
        <ToggleButtonGroup size="small" exclusive value={dir} onChange={(_e, v) => v && setDir(v)} aria-label="Direction">
          {(
            [
              ['all', 'All'],
              ['out', 'Sent'],
              ['in', 'Received'],
            ] as const
          ).map(([v, l]) => (
            <ToggleButton key={v} value={v} sx={{ py: 0.25, px: 1, fontSize: 12 }}>
              {l}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>
        <Button
          size="small"
          onClick={() => {
            useResponseStore.getState().setWsState(tabId, { messages: [], dropped: 0 });
            setExpanded(null);
          }}
        >
          Clear messages
        </Button>
      </Box>
      <DroppedNotice dropped={state.dropped} />
      <Box ref={host} sx={{ flex: 1, minHeight: 0, overflow: 'auto' }} role="list" aria-label="Messages">
        <Box sx={{ height: rows.getTotalSize(), position: 'relative' }}>
          {rows.getVirtualItems().map((v) => {
            const m = shown[v.index];
            return (
              <Box key={v.key} data-index={v.index} ref={rows.measureElement} sx={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)` }}>
                <WsRow tabId={tabId} message={m} open={expanded === m.id} onToggle={() => setExpanded((e) => (e === m.id ? null : m.id))} />
              </Box>
            );
          })}
        </Box>
      </Box>
    </Box>
  );
}

function WsRow({ tabId, message, open, onToggle }: { tabId: string; message: WsMessage; open: boolean; onToggle: () => void }) {
  const { copied, copy } = useCopyFlash();
  const out = message.dir === 'out';
  const shownData = message.format === 'json' ? formatJson(message.data) : message.format === 'xml' ? formatXml(message.data) : message.data;
  return (
    <Box role="listitem" sx={{ borderBottom: '1px solid var(--color-border)' }}>
      <ButtonBase onClick={onToggle} sx={{ width: '100%', justifyContent: 'flex-start', gap: 1, px: 1.5, py: 0.75, fontSize: 'var(--text-sm)', textAlign: 'left' }}>
        <Box component="span" sx={badgeSx(out)}>
          {out ? 'Sent' : 'Received'}
        </Box>
        <Box component="span" sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontFamily: 'var(--font-mono)' }}>
          {oneLine(message.data)}
        </Box>
        <Box component="span" sx={{ color: 'text.secondary', fontSize: 12, flexShrink: 0 }}>
          {timeOfDay(message.ts)}
        </Box>
      </ButtonBase>
      {open && (
        <Box sx={{ px: 1.5, pb: 1 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 0.5 }}>
            <ToggleButtonGroup
              size="small"
              exclusive
              value={message.format}
              onChange={(_e, v) => v && useResponseStore.getState().setWsMessageFormat(tabId, message.id, v)}
              aria-label="Message format"
            >
              {(
                [
                  ['text', 'Text'],
                  ['json', 'JSON'],
                  ['xml', 'XML'],
                ] as const
              ).map(([v, l]) => (
                <ToggleButton key={v} value={v} sx={{ py: 0, px: 1, fontSize: 11 }}>
                  {l}
                </ToggleButton>
              ))}
            </ToggleButtonGroup>
            <Tooltip title={copied ? 'Copied' : 'Copy body'}>
              <IconButton
                size="small"
                aria-label="Copy body"
                onClick={() => copy(message.data)}
              >
                {copied ? <Check size={14} /> : <Copy size={14} />}
              </IconButton>
            </Tooltip>
          </Box>
          <Box component="pre" sx={{ m: 0, p: 1, fontFamily: 'var(--font-mono)', fontSize: 12, whiteSpace: 'pre-wrap', wordBreak: 'break-word', backgroundColor: 'var(--color-input-bg)', borderRadius: 1 }}>
            {shownData}
          </Box>
        </Box>
      )}
    </Box>
  );
}

export function MqttLog({ state }: { state: ConnectionState<MqttMessage> }) {
  const host = useRef<HTMLDivElement>(null);
  const list = state.messages;
  const rows = useVirtualizer({ count: list.length, getScrollElement: () => host.current, estimateSize: () => 44, overscan: 12 });
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="mqtt-log">
      <DroppedNotice dropped={state.dropped} />
      <Box ref={host} sx={{ flex: 1, minHeight: 0, overflow: 'auto' }} role="list" aria-label="Messages">
        <Box sx={{ height: rows.getTotalSize(), position: 'relative' }}>
          {rows.getVirtualItems().map((v) => {
            const m = list[v.index];
            const out = m.direction === 'out';
            return (
              <Box
                key={v.key}
                data-index={v.index}
                ref={rows.measureElement}
                role="listitem"
                sx={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)`, px: 1.5, py: 0.75, borderBottom: '1px solid var(--color-border)', fontSize: 'var(--text-sm)' }}
              >
                <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                  <Box component="span" sx={{ display: 'inline-flex', color: out ? 'var(--color-method-post)' : 'var(--color-method-get)' }} aria-label={out ? 'Sent' : 'Received'}>
                    {out ? <ArrowUpRight size={14} /> : <ArrowDownLeft size={14} />}
                  </Box>
                  <Box component="span" sx={{ fontWeight: 600, flex: 1 }}>
                    {m.topic}
                  </Box>
                  <Box component="span" sx={{ color: 'text.secondary', fontSize: 12 }}>
                    {timeOfDay(m.ts)}
                  </Box>
                </Box>
                {m.payload !== '' && <Box sx={{ pl: 3, fontFamily: 'var(--font-mono)', fontSize: 12, whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>{m.payload}</Box>}
              </Box>
            );
          })}
        </Box>
      </Box>
    </Box>
  );
}
