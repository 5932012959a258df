import { memo, useEffect, useMemo, useState } from 'react';
import { Alert, AlertTitle, Autocomplete, Box, Button, ButtonBase, CircularProgress, IconButton, TextField, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from '@mui/material';
import { Check, Copy, Filter, Search, WrapText, X } from 'lucide-react';
import { CodeEditor } from '@/components/codeEditor';
import { EmptyState } from '@/components/EmptyState';
import { useUiStore } from '@/stores/useUiStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useResponseStore, type ShownResponse } from '../useResponseStore';
import { responseActions } from '../responseActions';
import { WsLog, MqttLog } from './MessageLogs';
import { LargeBodyView } from './LargeBodyView';
import { findInLayout, layoutBody, suggestPaths, type BodyLayoutResult } from '../bodyViewClient';
import { FORMAT_LIMIT, bodyFormatFor, formatSize, formatTime, pathSuggestions, shownText, statusLine, statusTone, type BodyFormat } from '../model/responseView';

// The lower half of a request tab: what its last send produced.

const HTTP_FAMILY = ['http', 'graphql', 'grpc'];
const TABS: { value: string; label: string }[] = [
  { value: 'body', label: 'Body' },
  { value: 'cookies', label: 'Cookies' },
  { value: 'header', label: 'Headers' },
  { value: 'test', label: 'Test Results' },
];
/** Bodies above this are shown cut, with "Show all", so the tab stays responsive. */
export const SHOWN_BODY_LIMIT = 2 * 1024 * 1024;
/**
 * Bodies above this are formatted, filtered and searched off the page's
 * thread and drawn a screenful of rows at a time instead of in the editor.
 */
export const LARGE_BODY = 1024 * 1024;
/** A large body's filter waits for typing to pause before it runs again. */
const LARGE_FILTER_PAUSE_MS = 250;

const toneColor = { success: 'var(--color-status-success)', warning: 'var(--color-status-warning)', error: 'var(--color-status-error)' };

function usePanelState(tabId: string) {
  const stored = useUiStore((s) => s.responsePanelByTabId[tabId]);
  const set = useUiStore((s) => s.setResponsePanelState);
  return {
    responseTab: stored?.responseTab ?? 'body',
    viewMode: stored?.viewMode ?? 'pretty',
    bodyFormat: (stored?.bodyFormat ?? 'json') as BodyFormat,
    update: (patch: Record<string, unknown>) => set(tabId, patch as never),
  };
}

// The response of a tab depends on the tab's id and kind, and its actions on
// where the tab is saved and its marks: an edit of the request (a key typed
// into its URL) does not draw it again. An action that needs the request
// itself reads the tab as it is when it runs.
export const ResponsePanel = memo(
  function ResponsePanel({ tab }: { tab: RequestTab | null }) {
    if (!tab) return <EmptyState description="Send a request to see the response here." />;
    return <TabResponse tab={tab} />;
  },
  (a, b) => a.tab?.id === b.tab?.id && a.tab?.kind === b.tab?.kind && a.tab?.collectionId === b.tab?.collectionId && a.tab?.meta === b.tab?.meta,
);

function TabResponse({ tab }: { tab: RequestTab }) {
  const response = useResponseStore((s) => s.byTabId[tab.id] ?? null);
  const loading = useResponseStore((s) => s.loadingTabId === tab.id);
  const panel = usePanelState(tab.id);
  const httpFamily = HTTP_FAMILY.includes(tab.kind);

  useEffect(() => {
    if (response?.headers) panel.update({ bodyFormat: bodyFormatFor(response.headers) });
    // only a new response changes the format
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [response]);

  const ws = useResponseStore((s) => (tab.kind === 'websocket' ? s.wsByTabId[tab.id] : undefined));
  const mq = useResponseStore((s) => (tab.kind === 'mqtt' ? s.mqttByTabId[tab.id] : undefined));
  const connection = tab.kind === 'websocket' || tab.kind === 'mqtt';

  let content: React.ReactNode;
  if (ws && ws.messages.length > 0) content = <WsLog tabId={tab.id} state={ws} />;
  else if (mq && mq.messages.length > 0) content = <MqttLog state={mq} />;
  else if (connection) {
    content =
      response && response.body ? (
        <BodyView key={tab.id} response={response} panel={panel} />
      ) : (
        <EmptyState
          description={tab.kind === 'websocket' ? 'Connect and send messages to see the log here.' : 'Connect, subscribe and publish to see messages here.'}
        />
      );
  } else if (!response || !httpFamily) {
    content = <EmptyState title="Hit Send to get a response." description="Check your endpoint and headers before submitting." />;
  } else if (response.status === 0 && response.body) {
    content = (
      <Box sx={{ p: 2 }}>
        <Alert severity="error" data-testid="request-failed">
          <AlertTitle>Request failed</AlertTitle>
          <Box component="span" sx={{ whiteSpace: 'pre-wrap' }}>
            {response.body}
          </Box>
        </Alert>
      </Box>
    );
  } else if (panel.responseTab === 'body') content = <BodyView key={tab.id} response={response} panel={panel} />;
  else if (panel.responseTab === 'header') content = <HeadersView response={response} />;
  else if (panel.responseTab === 'cookies') content = <CookiesView response={response} />;
  else content = <TestsView response={response} />;

  const tests = response?.testResults;
  const passed = tests?.filter((t) => t.passed).length ?? 0;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="response-panel">
      {connection && (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, minHeight: 36, borderBottom: '1px solid var(--color-border)', flexShrink: 0 }}>
          <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Messages</Typography>
          <Box sx={{ flex: 1 }} />
          <Typography
            component="span"
            data-testid="connection-status"
            sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, color: (ws ?? mq)?.connected ? toneColor.success : 'text.secondary' }}
          >
            {(ws ?? mq)?.connected ? 'connected' : 'disconnected'}
          </Typography>
          <Typography component="span" sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
            {((ws ?? mq)?.messages.length ?? 0).toLocaleString('en-US')} messages
          </Typography>
        </Box>
      )}
      {httpFamily && response && (
        <Box
          sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, minHeight: 36, borderBottom: '1px solid var(--color-border)', flexShrink: 0 }}
        >
          <Box sx={{ display: 'flex', gap: 0.5, opacity: loading ? 0.5 : 1, pointerEvents: loading ? 'none' : 'auto' }} role="tablist">
            {TABS.map((t) => (
              <ButtonBase
                key={t.value}
                role="tab"
                aria-selected={panel.responseTab === t.value}
                onClick={() => panel.update({ responseTab: t.value })}
                sx={{
                  px: 1,
                  py: 0.75,
                  fontSize: 'var(--text-sm)',
                  borderBottom: '2px solid',
                  borderColor: panel.responseTab === t.value ? 'primary.main' : 'transparent',
                  color: panel.responseTab === t.value ? 'text.primary' : 'text.secondary',
                  gap: 0.5,
                }}
              >
                {t.label}
                {t.value === 'test' && tests && tests.length > 0 && (
                  <Box
                    component="span"
                    data-testid="test-badge"
                    sx={{
                      fontSize: 11,
                      px: 0.6,
                      borderRadius: 1,
                      color: '#fff',
                      backgroundColor: passed === tests.length ? toneColor.success : toneColor.error,
                    }}
                  >
                    {passed}/{tests.length}
                  </Box>
                )}
              </ButtonBase>
            ))}
          </Box>
          <Box sx={{ flex: 1 }} />
          {/* Status 0: the send never had an answer, so there are no figures to show. */}
          {response.status !== 0 && (
            <>
            <Typography component="span" data-testid="response-status" sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, color: toneColor[statusTone(response.status)] }}>
              {statusLine(response.status)}
            </Typography>
            <Typography component="span" data-testid="response-time" sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
              {formatTime(response.elapsed_ms)}
            </Typography>
            <Typography component="span" data-testid="response-size" sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
              {formatSize(response.size)}
            </Typography>
            </>
          )}
          {responseActions().map(({ id, Component }) => (
            <Component key={id} tab={tab} response={response} />
          ))}
        </Box>
      )}
      <Box sx={{ position: 'relative', flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', opacity: loading ? 0.5 : 1, pointerEvents: loading ? 'none' : 'auto' }}>
          {content}
        </Box>
        {loading && (
          <Box sx={{ position: 'absolute', inset: 0, display: 'grid', placeItems: 'center' }}>
            <CircularProgress size={24} aria-label="Loading response" />
          </Box>
        )}
      </Box>
    </Box>
  );
}

/** The laid-out rows of a large body for a format and a filter; null while they are made. */
function useLargeLayout(body: string | null, format: BodyFormat, filter: string): BodyLayoutResult | null {
  const [result, setResult] = useState<BodyLayoutResult | null>(null);
  useEffect(() => {
    if (body === null) {
      setResult(null);
      return;
    }
    let live = true;
    const run = () =>
      void layoutBody(body, format, filter).then((r) => {
        if (live) setResult(r);
      });
    const timer = filter.trim() ? setTimeout(run, LARGE_FILTER_PAUSE_MS) : null;
    if (!timer) run();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [body, format, filter]);
  return result;
}

function useSuggestions(body: string, filter: string, open: boolean, large: boolean): string[] {
  const small = useMemo(() => (open && !large ? pathSuggestions(body.length > FORMAT_LIMIT ? '' : body, filter) : []), [body, filter, open, large]);
  const [far, setFar] = useState<string[]>([]);
  useEffect(() => {
    if (!open || !large) return;
    let live = true;
    void suggestPaths(body, filter).then((s) => {
      if (live) setFar(s);
    });
    return () => {
      live = false;
    };
  }, [body, filter, open, large]);
  return large ? far : small;
}

function BodyView({ response, panel }: { response: ShownResponse; panel: ReturnType<typeof usePanelState> }) {
  const [wrap, setWrap] = useState(false);
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [showAll, setShowAll] = useState(false);
  const [copied, setCopied] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const body = response.body ?? '';
  const preview = panel.viewMode === 'preview' && panel.bodyFormat === 'html';
  const large = body.length > LARGE_BODY;
  const text = useMemo(() => (large ? '' : shownText(body, panel.bodyFormat, filter)), [large, body, panel.bodyFormat, filter]);
  const cut = !showAll && text.length > SHOWN_BODY_LIMIT;
  const visible = cut ? text.slice(0, SHOWN_BODY_LIMIT) : text;
  const suggestions = useSuggestions(body, filter, filterOpen, large);
  const laid = useLargeLayout(large && !preview ? body : null, panel.bodyFormat, filter);

  if (!body) return <EmptyState description="Click Send to get a response." />;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, flexShrink: 0 }}>
        <ToggleButtonGroup
          size="small"
          exclusive
          value={panel.bodyFormat}
          onChange={(_e, v) => v && panel.update({ bodyFormat: v })}
          aria-label="Body format"
        >
          {(['json', 'xml', 'html', 'raw'] as const).map((f) => (
            <ToggleButton key={f} value={f} sx={{ py: 0.25, px: 1, fontSize: 12 }}>
              {f === 'raw' ? 'Raw' : f.toUpperCase()}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>
        <Button
          size="small"
          variant={panel.viewMode === 'preview' ? 'contained' : 'text'}
          onClick={() => panel.update({ viewMode: panel.viewMode === 'preview' ? 'pretty' : 'preview' })}
        >
          Preview
        </Button>
        <Box sx={{ flex: 1 }} />
        <Tooltip title="Wrap lines">
          <IconButton size="small" aria-label="Wrap lines" onClick={() => setWrap((w) => !w)} color={wrap ? 'primary' : 'default'}>
            <WrapText size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title="Filter (JSONPath)">
          <IconButton size="small" aria-label="Filter (JSONPath)" onClick={() => setFilterOpen((o) => !o)} color={filterOpen ? 'primary' : 'default'}>
            <Filter size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title="Search">
          <IconButton
            size="small"
            aria-label="Search"
            color={large && findOpen ? 'primary' : 'default'}
            onClick={() => {
              if (large) {
                setFindOpen((o) => !o);
                return;
              }
              const host = document.querySelector('[data-testid="response-body"] textarea') as HTMLTextAreaElement | null;
              host?.focus();
              host?.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true }));
            }}
          >
            <Search size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title={copied ? 'Copied' : 'Copy'}>
          <IconButton
            size="small"
            aria-label="Copy"
            onClick={() => {
              void navigator.clipboard?.writeText(body).then(() => {
                setCopied(true);
                setTimeout(() => setCopied(false), 1200);
              });
            }}
          >
            {copied ? <Check size={16} /> : <Copy size={16} />}
          </IconButton>
        </Tooltip>
      </Box>
      {filterOpen && (
        <Box sx={{ px: 1.5, pb: 0.5, display: 'flex', gap: 1, alignItems: 'center' }}>
          <Autocomplete
            freeSolo
            size="small"
            fullWidth
            options={suggestions}
            inputValue={filter}
            onInputChange={(_e, v) => setFilter(v)}
            filterOptions={(o) => o}
            renderInput={(params) => <TextField {...params} placeholder="$.payload" slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, 'aria-label': 'JSONPath filter' } }} />}
          />
          {filter && (
            <IconButton size="small" aria-label="Clear filter" onClick={() => setFilter('')}>
              <X size={14} />
            </IconButton>
          )}
        </Box>
      )}
      {cut && (
        <Alert severity="info" sx={{ mx: 1.5, mb: 0.5, py: 0 }} action={<Button size="small" onClick={() => setShowAll(true)}>Show all</Button>}>
          Showing the first {formatSize(SHOWN_BODY_LIMIT)} of {formatSize(text.length)}.
        </Alert>
      )}
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex' }} data-testid="response-body">
        {preview ? (
          <Box
            component="iframe"
            title="Response preview"
            sandbox="allow-scripts"
            srcDoc={body}
            sx={{ flex: 1, border: 0, backgroundColor: '#fff' }}
          />
        ) : large ? (
          laid?.layout ? (
            <LargeBodyView
              layout={laid.layout}
              language={panel.bodyFormat}
              findOpen={findOpen}
              onCloseFind={() => setFindOpen(false)}
              find={(query, from) => findInLayout(laid.layoutId, query, from)}
            />
          ) : laid ? (
            <EmptyState description="This body is too large to show here; Copy takes it whole." />
          ) : (
            <Box sx={{ flex: 1, display: 'grid', placeItems: 'center' }}>
              <CircularProgress size={20} aria-label="Formatting response" />
            </Box>
          )
        ) : (
          <CodeEditor
            key={`${wrap}`}
            value={visible}
            language={panel.bodyFormat === 'raw' ? 'text' : panel.bodyFormat}
            options={{ readOnly: true, wordWrap: wrap ? 'on' : 'off', lineNumbers: 'on' }}
            minHeight={80}
            ariaLabel="Response body"
          />
        )}
      </Box>
    </Box>
  );
}

const mono = { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' };

function HeadersView({ response }: { response: ShownResponse }) {
  const entries = Object.entries(response.headers ?? {});
  if (entries.length === 0) return <EmptyState description="No response headers." />;
  return (
    <Box sx={{ p: 1.5, overflow: 'auto', ...mono }} data-testid="response-headers">
      {entries.map(([k, v]) => (
        <Box key={k} sx={{ py: 0.25, wordBreak: 'break-all' }}>
          <Box component="span" sx={{ fontWeight: 600 }}>
            {k}:
          </Box>{' '}
          {v}
        </Box>
      ))}
    </Box>
  );
}

function CookiesView({ response }: { response: ShownResponse }) {
  const cookies = response.set_cookie_headers ?? [];
  if (cookies.length > 0)
    return (
      <Box sx={{ p: 1.5, overflow: 'auto' }} data-testid="response-cookies">
        <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, mb: 1 }}>Set-Cookie</Typography>
        {cookies.map((c, i) => (
          <Box key={i} sx={{ ...mono, p: 1, mb: 1, border: '1px solid var(--color-border)', borderRadius: 1, wordBreak: 'break-all' }}>
            {c}
          </Box>
        ))}
      </Box>
    );
  if (Object.keys(response.headers ?? {}).length > 0) return <EmptyState description="No cookies set in this response." />;
  return <EmptyState description="Send a request to see cookies." />;
}

function TestsView({ response }: { response: ShownResponse }) {
  const tests = response.testResults;
  if (!tests || tests.length === 0)
    return <EmptyState description="Add tests in the Scripts tab (Post-response script) using brevane.test()." />;
  const passed = tests.filter((t) => t.passed).length;
  return (
    <Box sx={{ p: 1.5, overflow: 'auto' }} data-testid="test-results">
      <Typography sx={{ fontSize: 'var(--text-sm)', mb: 1 }}>
        {passed} / {tests.length} tests passed
      </Typography>
      {tests.map((t, i) => (
        <Box key={i} sx={{ py: 0.5, fontSize: 'var(--text-sm)' }}>
          <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
            <Box component="span" sx={{ color: t.passed ? toneColor.success : toneColor.error, fontWeight: 700 }}>
              {t.passed ? '✓' : '✗'}
            </Box>
            {t.name}
          </Box>
          {!t.passed && t.error && <Box sx={{ pl: 3, color: toneColor.error, ...mono }}>{t.error}</Box>}
        </Box>
      ))}
    </Box>
  );
}
