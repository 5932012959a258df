import { memo, useEffect } from 'react';
import { Alert, AlertTitle, Box, ButtonBase, CircularProgress, Typography } from '@mui/material';
import { EmptyState } from '@/components/EmptyState';
import { useUiStore } from '@/stores/useUiStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useResponseStore, type ShownResponse } from '../useResponseStore';
import { responseActions } from '../responseActions';
import { useTabSending } from '../sendingTabs';
import { WsLog, MqttLog } from './MessageLogs';
import { BodyViewer } from './BodyViewer';
import { bodyFormatFor, formatSize, formatTime, statusLine, statusTone, type BodyFormat } from '../model/responseView';

// The lower half of a request tab: what its last send produced.

const HTTP_FAMILY = ['http', 'graphql', 'grpc'];
const TABS: { value: string; label: string }[] = [
  { value: 'body', label: 'Body' },
  { value: 'cookies', label: 'Cookies' },
  { value: 'header', label: 'Headers' },
  { value: 'test', label: 'Test Results' },
];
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
  const loading = useTabSending(tab.id);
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
        <BodyView key={tab.id} response={response} panel={panel} isWs={tab.kind === 'websocket'} isMqtt={tab.kind === 'mqtt'} />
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
          {/* A send that got no answer has the code 0, 0 ms and 0 B: the figures stay, so the line reads as a failure. */}
          <Typography component="span" data-testid="response-status" sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, color: toneColor[statusTone(response.status)] }}>
            {statusLine(response.status)}
          </Typography>
          <Typography component="span" data-testid="response-time" sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
            {formatTime(response.elapsed_ms)}
          </Typography>
          <Typography component="span" data-testid="response-size" sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
            {formatSize(response.size)}
          </Typography>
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

function BodyView({ response, panel, isWs, isMqtt }: { response: ShownResponse; panel: ReturnType<typeof usePanelState>; isWs?: boolean; isMqtt?: boolean }) {
  return (
    <BodyViewer
      body={response.body ?? ''}
      bodyFormat={panel.bodyFormat}
      onBodyFormat={(bodyFormat) => panel.update({ bodyFormat })}
      viewMode={panel.viewMode === 'preview' ? 'preview' : 'pretty'}
      onViewMode={(viewMode) => panel.update({ viewMode })}
      isWs={isWs}
      isMqtt={isMqtt}
    />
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
