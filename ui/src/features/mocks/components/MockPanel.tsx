import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, Button, FormControlLabel, IconButton, MenuItem, Switch, TextField, Tooltip, Typography } from '@mui/material';
import { ChevronDown, ChevronRight, Copy, ExternalLink, Play, Plus, RotateCw, Square, Trash2, X } from 'lucide-react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTabSaveHandler } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { CodeEditor } from '@/components/codeEditor';
import { useCopyFlash } from '@/components/useCopyFlash';
import { SubTabs } from '@/components/SubTabs';
import { mockService, type Mock, type MockScenario } from '../api';
import { mergeConfig, readConfig, readExamples, startVariables, STARTER_SCRIPT, type MockConfig, type MockExample } from '../model';
import { mockSaved, useMockStore } from '../useMockStore';
import { useMockRuntimeStore, type MockLogEntry } from '../useMockRuntimeStore';
import { RequestLogView } from '@/features/tunnels';
import { openRequestAgainstMock, renameMock } from '../actions';
import { ShareControls } from './ShareControls';
import { convertPmPaste } from '@/features/scripts';
import { localUrl, statusColor, statusLabel } from './status';

const small = { fontSize: 'var(--text-sm)' } as const;
const mono = { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' } as const;
// A switch's label in the size of the fields beside it.
const switchLabel = { typography: { sx: { fontSize: 'var(--text-sm)' } } } as const;
const EMPTY_LOGS: MockLogEntry[] = [];
const EMPTY_SCENARIOS: MockScenario[] = [];

/** The Mock Server tab: one mock's runner, configuration, scenarios, log and state. */
export function MockPanel({ tab }: TabPanelProps) {
  const mockId = typeof tab.meta?.mockId === 'string' ? tab.meta.mockId : '';
  const mock = useMockStore((s) => s.mocks.find((m) => m.id === mockId));
  if (!mock)
    return (
      <Box sx={{ p: 4 }}>
        <Typography sx={{ color: 'var(--color-text-muted)' }}>This mock no longer exists.</Typography>
      </Box>
    );
  return <MockServer key={mock.id} mock={mock} tabId={tab.id} />;
}

function variablesFor(config: MockConfig): Record<string, string> {
  const envs = useEnvironmentStore.getState();
  return startVariables(config, envs.environments, envs.activeEnvironmentId);
}

function MockServer({ mock, tabId }: { mock: Mock; tabId: string }) {
  const runtime = useMockRuntimeStore((s) => s.runtimeByMockId[mock.id]);
  const scenariosLoaded = useMockStore((s) => s.scenariosByMockId[mock.id]);
  const scenarios = scenariosLoaded ?? EMPTY_SCENARIOS;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [configOpen, setConfigOpen] = useState(false);
  const [name, setName] = useState(mock.name);
  // The field follows the stored name when it changes elsewhere (the sidebar's rename, a sync).
  const [storedName, setStoredName] = useState(mock.name);
  if (storedName !== mock.name) {
    setStoredName(mock.name);
    setName(mock.name);
  }
  const { copied, copy } = useCopyFlash();
  const right = useRightView(mock.id);
  const status = runtime?.status ?? 'stopped';

  // Scenarios the store already holds are not read again: a mock just made
  // has its scenarios in the store before their save reaches the disk.
  useEffect(() => {
    if (!scenariosLoaded) useMockStore.getState().loadScenarios(mock.id).catch((e) => console.warn('Failed to load mock scenarios:', e));
  }, [mock.id, scenariosLoaded]);
  useEffect(() => {
    void useMockRuntimeStore.getState().refreshRuntime(mock.id);
    void useMockRuntimeStore.getState().loadState(mock.id);
  }, [mock.id]);

  const selected = scenarios.find((s) => s.id === selectedId) ?? scenarios.find((s) => s.id === mock.defaultScenarioId) ?? scenarios[0];
  const url = localUrl(runtime);
  // The runner listens elsewhere when the port it was asked for was taken.
  const fallbackFrom = runtime?.port != null && runtime.requestedPort != null && runtime.port !== runtime.requestedPort ? runtime.requestedPort : null;
  const reload = () => {
    if (useMockRuntimeStore.getState().runtimeByMockId[mock.id]?.status !== 'running') return;
    mockSaved(mock.id)
      .then(() => mockService.reload(mock.id))
      .catch((e) => console.warn('Failed to hot-reload mock:', e));
  };

  const addScenario = () => {
    const now = Date.now();
    const s: MockScenario = {
      id: crypto.randomUUID(),
      mockId: mock.id,
      workspaceId: mock.workspaceId,
      name: `scenario-${scenarios.length + 1}`,
      script: STARTER_SCRIPT,
      examples: '[]',
      sortOrder: scenarios.length,
      createdAt: now,
      updatedAt: now,
    };
    useMockStore.getState().addScenario(s);
    setSelectedId(s.id);
    reload();
  };

  return (
    <Box sx={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }} data-testid="mock-panel">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 2, py: 1, borderBottom: '1px solid var(--color-border)', flexWrap: 'wrap' }}>
        <Box aria-hidden sx={{ width: 10, height: 10, borderRadius: '50%', backgroundColor: statusColor(runtime?.status) }} />
        <TextField
          size="small"
          variant="standard"
          value={name}
          slotProps={{ htmlInput: { 'aria-label': 'Mock name' } }}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
          }}
          onBlur={() => {
            const next = name.trim() || 'New Mock';
            setName(next);
            if (next !== mock.name) renameMock(mock.id, next);
          }}
          sx={{ width: 190, '& input': { fontWeight: 600 } }}
        />
        <Typography sx={{ ...small, color: statusColor(runtime?.status) }} data-testid="mock-status">
          {statusLabel(runtime?.status)}
        </Typography>
        {url ? (
          <Typography sx={mono} data-testid="mock-url">
            {url.replace(/^[a-z]+:\/\//, '')}
          </Typography>
        ) : null}
        {fallbackFrom != null ? (
          <Tooltip title={`Port ${fallbackFrom} was busy`}>
            <Typography sx={{ ...small, color: 'var(--color-status-warning)' }} data-testid="mock-fallback-port">
              (fallback port)
            </Typography>
          </Tooltip>
        ) : null}
        {(status === 'crashed' || status === 'error') && runtime?.message ? (
          <Tooltip title={runtime.message}>
            <Typography noWrap sx={{ ...small, color: 'var(--color-status-error)', maxWidth: 260 }} data-testid="mock-message">
              {runtime.message}
            </Typography>
          </Tooltip>
        ) : null}
        {url ? (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
            <Tooltip title={copied ? 'Copied' : 'Copy URL'}>
              <IconButton
                size="small"
                aria-label="Copy URL"
                onClick={() => copy(url)}
              >
                <Copy size={14} />
              </IconButton>
            </Tooltip>
            <Tooltip title="Open a request against this mock">
              <IconButton size="small" aria-label="Open a request against this mock" onClick={() => openRequestAgainstMock(mock.id, url)}>
                <ExternalLink size={14} />
              </IconButton>
            </Tooltip>
          </Box>
        ) : null}
        <Box sx={{ flex: 1 }} />
        {status === 'running' ? (
          <Tooltip title="Restart">
            <IconButton size="small" aria-label="Restart" onClick={() => void useMockRuntimeStore.getState().restart(mock.id)}>
              <RotateCw size={14} />
            </IconButton>
          </Tooltip>
        ) : null}
        {status === 'running' ? (
          <Button size="small" variant="outlined" startIcon={<Square size={14} />} onClick={() => void useMockRuntimeStore.getState().stop(mock.id)}>
            Stop
          </Button>
        ) : (
          // A start under way cannot be started again, nor stopped from here until it runs.
          <Button
            size="small"
            variant="contained"
            startIcon={<Play size={14} />}
            disabled={status === 'starting'}
            onClick={() => void useMockRuntimeStore.getState().start(mock.id, variablesFor(readConfig(mock.config)))}
          >
            Start
          </Button>
        )}
        <ShareControls mockId={mock.id} />
      </Box>
      <ConfigureSection mock={mock} scenarios={scenarios} open={configOpen} onToggle={() => setConfigOpen((o) => !o)} running={status === 'running'} />
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <Box sx={{ flex: 1, minWidth: 0, display: right.view === 'tunnel' ? 'none' : 'flex', flexDirection: 'column', borderRight: '1px solid var(--color-border)' }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, py: 0.5, borderBottom: '1px solid var(--color-border)' }} aria-label="Scenarios">
            {scenarios.map((s) => (
              <ScenarioChip
                key={s.id}
                scenario={s}
                selected={s.id === selected?.id}
                deletable={scenarios.length > 1}
                onSelect={() => setSelectedId(s.id)}
                onDelete={() => {
                  useMockStore.getState().removeScenario(mock.id, s.id);
                  // The first remaining one takes the place of a deleted selection, not the default.
                  if (s.id === selected?.id) setSelectedId(scenarios.find((o) => o.id !== s.id)?.id ?? null);
                  if (mock.defaultScenarioId === s.id) useMockStore.getState().updateMock(mock.id, { defaultScenarioId: null });
                  reload();
                }}
              />
            ))}
            <Tooltip title="Add scenario">
              <IconButton size="small" aria-label="Add scenario" onClick={addScenario}>
                <Plus size={14} />
              </IconButton>
            </Tooltip>
          </Box>
          {selected ? (
            <ScriptEditor key={selected.id} scenario={selected} tabId={tabId} onSaved={reload} />
          ) : scenariosLoaded ? (
            <Typography sx={{ ...small, color: 'var(--color-text-muted)', p: 2 }}>No scenarios yet — add one to get started.</Typography>
          ) : null}
        </Box>
        <RightColumn mock={mock} selected={selected ?? null} onChanged={reload} tabs={right} />
      </Box>
    </Box>
  );
}

/** One scenario of the strip: a click selects it, a double click renames it in place. */
function ScenarioChip({
  scenario,
  selected,
  deletable,
  onSelect,
  onDelete,
}: {
  scenario: MockScenario;
  selected: boolean;
  deletable: boolean;
  onSelect: () => void;
  onDelete: () => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  const cancelled = useRef(false);
  if (editing !== null)
    return (
      <TextField
        size="small"
        variant="standard"
        autoFocus
        value={editing}
        slotProps={{ htmlInput: { 'aria-label': 'Scenario name' } }}
        onFocus={(e) => e.target.select()}
        onChange={(e) => setEditing(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
          else if (e.key === 'Escape') {
            e.stopPropagation();
            cancelled.current = true;
            (e.target as HTMLInputElement).blur();
          }
        }}
        onBlur={() => {
          const next = editing.trim();
          setEditing(null);
          if (!cancelled.current && next && next !== scenario.name) useMockStore.getState().updateScenario(scenario.id, { name: next });
        }}
        sx={{ width: 140, mx: 0.5 }}
      />
    );
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', '&:hover .scenario-delete, &:focus-within .scenario-delete': { opacity: 1 } }}>
      <Button
        size="small"
        variant={selected ? 'contained' : 'text'}
        aria-pressed={selected}
        onClick={onSelect}
        onDoubleClick={() => {
          cancelled.current = false;
          setEditing(scenario.name);
        }}
        sx={{ textTransform: 'none', minWidth: 0 }}
      >
        {scenario.name}
      </Button>
      {deletable ? (
        <IconButton className="scenario-delete" size="small" aria-label={`Delete scenario ${scenario.name}`} onClick={onDelete} sx={{ opacity: 0 }}>
          <X size={12} />
        </IconButton>
      ) : null}
    </Box>
  );
}

function ScriptEditor({ scenario, tabId, onSaved }: { scenario: MockScenario; tabId: string; onSaved: () => void }) {
  const [working, setWorking] = useState(scenario.script);
  // Read by a save that runs before the next render (the app's Ctrl+S comes first).
  const latest = useRef(working);
  const edit = (text: string) => {
    latest.current = text;
    setWorking(text);
  };
  // The stored script the text was taken from. A script changed elsewhere
  // (the assistant's tools) replaces an unedited text; over edited text it is
  // only named, so the user decides which one to keep.
  const [base, setBase] = useState(scenario.script);
  const [changedElsewhere, setChangedElsewhere] = useState(false);
  if (scenario.script !== base) {
    setBase(scenario.script);
    if (working === base) setWorking(scenario.script);
    else setChangedElsewhere(true);
  }
  useEffect(() => {
    latest.current = working;
  }, [working]);
  const dirty = working !== scenario.script;
  const save = () => {
    const text = latest.current;
    setChangedElsewhere(false);
    if (text === useMockStore.getState().getScenarios(scenario.mockId).find((s) => s.id === scenario.id)?.script) return;
    useMockStore.getState().updateScenario(scenario.id, { script: text });
    onSaved();
  };
  useEffect(() => registerTabSaveHandler(tabId, () => save()));
  return (
    <Box
      sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}
      onKeyDown={(e) => {
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
          e.preventDefault();
          save();
        }
      }}
    >
      <Box sx={{ flex: 1, minHeight: 200 }}>
        <CodeEditor value={working} onChange={edit} language="javascript" ariaLabel="Scenario script" minHeight={200} onReady={convertPmPaste} />
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, borderTop: '1px solid var(--color-border)' }}>
        <Typography sx={{ ...small, color: 'var(--color-text-muted)', flex: 1 }} data-testid="script-save-state">
          {dirty
            ? changedElsewhere
              ? 'Unsaved changes — the script was also changed outside this editor; Ctrl+S replaces that change'
              : 'Unsaved changes — Ctrl+S to save'
            : 'Saved'}
        </Typography>
        <Button size="small" variant="contained" disabled={!dirty} onClick={save}>
          Save
        </Button>
      </Box>
    </Box>
  );
}

function numberField(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

/** The "Preferred port" field: kept on blur when it reads as a positive whole number, else put back. */
function PortField({ mock }: { mock: Mock }) {
  const [port, setPort] = useState(String(mock.preferredPort));
  const [stored, setStored] = useState(mock.preferredPort);
  if (stored !== mock.preferredPort) {
    setStored(mock.preferredPort);
    setPort(String(mock.preferredPort));
  }
  return (
    <TextField
      size="small"
      label="Preferred port"
      helperText="Takes effect on next start/restart"
      value={port}
      onChange={(e) => setPort(e.target.value)}
      onBlur={() => {
        const n = Number.parseInt(port, 10);
        if (!Number.isFinite(n) || n <= 0) setPort(String(mock.preferredPort));
        else {
          setPort(String(n));
          if (n !== mock.preferredPort) useMockStore.getState().updateMock(mock.id, { preferredPort: n });
        }
      }}
      sx={{ width: 200 }}
    />
  );
}

function ConfigureSection({
  mock,
  scenarios,
  open,
  onToggle,
  running,
}: {
  mock: Mock;
  scenarios: readonly MockScenario[];
  open: boolean;
  onToggle: () => void;
  running: boolean;
}) {
  const config = useMemo(() => readConfig(mock.config), [mock.config]);
  const environments = useEnvironmentStore((s) => s.environments);
  const change = (patch: Partial<Record<keyof MockConfig, unknown>>) => {
    const text = mergeConfig(mock.config, patch);
    useMockStore.getState().updateMock(mock.id, { config: text });
    if (running) mockService.setConfig(mock.id, text).catch((e) => console.warn('Failed to push mock config live:', e));
  };
  const num = (label: string, value: number | undefined, set: (v: number | undefined) => void, opts: { rate?: boolean; disabled?: boolean } = {}) => (
    <TextField
      size="small"
      type="number"
      label={label}
      value={value ?? ''}
      disabled={opts.disabled}
      // The bounds only guide the spinner: what is typed is stored as it stands.
      slotProps={{ htmlInput: opts.rate ? { step: 0.05, min: 0, max: 1 } : { step: 1 } }}
      onChange={(e) => set(numberField(e.target.value))}
      sx={{ width: 130 }}
    />
  );
  const chaos = config.chaos ?? {};
  const proxy = config.proxy ?? {};
  const rps = config.rateLimit?.rps;
  const passthrough = proxy.enabled === true && proxy.passthroughUnmatched === true;
  const setChaos = (k: keyof NonNullable<MockConfig['chaos']>, v: number | undefined) => {
    const next = { ...chaos, [k]: v };
    if (v === undefined) delete next[k];
    change({ chaos: Object.keys(next).length ? next : undefined });
  };
  return (
    <Box sx={{ borderBottom: '1px solid var(--color-border)' }}>
      <Button size="small" onClick={onToggle} startIcon={open ? <ChevronDown size={14} /> : <ChevronRight size={14} />} sx={{ textTransform: 'none', m: 0.5 }}>
        Configure
      </Button>
      {open ? (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, px: 2, pb: 1.5 }}>
          <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, alignItems: 'flex-start' }}>
            <PortField mock={mock} />
            <TextField
              select
              size="small"
              label="Default scenario"
              // It is read at the next start, restart or reload, so nothing is pushed to a running mock.
              value={mock.defaultScenarioId && scenarios.some((s) => s.id === mock.defaultScenarioId) ? mock.defaultScenarioId : ''}
              onChange={(e) => useMockStore.getState().updateMock(mock.id, { defaultScenarioId: e.target.value || null })}
              slotProps={{ inputLabel: { shrink: true }, select: { displayEmpty: true } }}
              sx={{ width: 200 }}
            >
              <MenuItem value="">(first scenario)</MenuItem>
              {scenarios.map((s) => (
                <MenuItem key={s.id} value={s.id}>
                  {s.name}
                </MenuItem>
              ))}
            </TextField>
            <TextField
              select
              size="small"
              label="Environment"
              helperText="Resolved into brevane.variables on next start"
              value={config.environmentId ?? ''}
              onChange={(e) => change({ environmentId: e.target.value || undefined })}
              slotProps={{ inputLabel: { shrink: true }, select: { displayEmpty: true } }}
              sx={{ width: 280 }}
            >
              <MenuItem value="">(none)</MenuItem>
              <MenuItem value="active">Active environment</MenuItem>
              {environments.map((e) => (
                <MenuItem key={e.id} value={e.id}>
                  {e.name}
                </MenuItem>
              ))}
            </TextField>
            <TextField select size="small" label="Response mode" value={config.responseMode ?? 'default'} onChange={(e) => change({ responseMode: e.target.value })} sx={{ width: 190 }}>
              <MenuItem value="default">Default (first match)</MenuItem>
              <MenuItem value="sequential">Sequential</MenuItem>
              <MenuItem value="random">Random</MenuItem>
            </TextField>
            <FormControlLabel control={<Switch size="small" checked={config.cors === true} onChange={(e) => change({ cors: e.target.checked })} />} label="CORS" slotProps={switchLabel} />
          </Box>
          <ConfigRow heading="Network">
            {num('Delay (ms)', config.delayMs, (v) => change({ delayMs: v }))}
            {num('Jitter (ms)', config.jitterMs, (v) => change({ jitterMs: v }))}
          </ConfigRow>
          <ConfigRow heading="Faults">
            {num('Error rate (0–1)', config.errorRate, (v) => change({ errorRate: v }), { rate: true })}
            {num('Error status', config.errorStatus, (v) => change({ errorStatus: v }))}
            {num('Drop rate (0–1)', chaos.dropRate, (v) => setChaos('dropRate', v), { rate: true })}
            {num('Slow rate (0–1)', chaos.slowRate, (v) => setChaos('slowRate', v), { rate: true })}
            {num('Slow ms', chaos.slowMs, (v) => setChaos('slowMs', v))}
          </ConfigRow>
          <ConfigRow heading="Rate limit">
            {num('Requests/sec', rps, (v) => change({ rateLimit: v === undefined ? undefined : { ...config.rateLimit, rps: v } }))}
            {num(
              'Burst',
              rps === undefined ? undefined : config.rateLimit?.burst,
              (v) => {
                // A burst means nothing without a rate: the whole limit goes.
                if (rps === undefined) return change({ rateLimit: undefined });
                change({ rateLimit: v ? { rps, burst: v } : { rps } });
              },
              { disabled: rps === undefined },
            )}
          </ConfigRow>
          <ConfigRow heading="Proxy">
            <FormControlLabel
              control={
                <Switch
                  size="small"
                  checked={passthrough}
                  onChange={(e) => change({ proxy: { ...proxy, enabled: e.target.checked, passthroughUnmatched: e.target.checked } })}
                />
              }
              label="Passthrough unmatched"
              slotProps={switchLabel}
            />
            <TextField
              size="small"
              label="Target base URL"
              disabled={!passthrough}
              value={proxy.target ?? ''}
              onChange={(e) => change({ proxy: { ...proxy, target: e.target.value || undefined } })}
              sx={{ width: 240 }}
            />
          </ConfigRow>
        </Box>
      ) : null}
    </Box>
  );
}

/** One headed row of the configuration's fields. */
function ConfigRow({ heading, children }: { heading: string; children: ReactNode }) {
  const id = useId();
  return (
    <Box role="group" aria-labelledby={id} sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, alignItems: 'center' }}>
      <Typography id={id} sx={{ ...small, fontWeight: 600, color: 'var(--color-text-muted)', width: 80 }}>
        {heading}
      </Typography>
      {children}
    </Box>
  );
}

const joinHeaders = (h: Record<string, unknown> | undefined) => {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(h ?? {})) out[k] = Array.isArray(v) ? v.join(', ') : String(v);
  return out;
};

type RightView = 'logs' | 'state' | 'tunnel';

// The right column's tab; the Tunnel tab only while the mock has a share.
function useRightView(mockId: string) {
  const share = useMockRuntimeStore((s) => s.shareByMockId[mockId]);
  const shared = !!share && share.status !== 'stopped';
  const [chosen, setView] = useState<RightView>('logs');
  return { shared, view: chosen === 'tunnel' && !shared ? 'logs' : chosen, setView };
}

function RightColumn({
  mock,
  selected,
  onChanged,
  tabs: { shared, view, setView },
}: {
  mock: Mock;
  selected: MockScenario | null;
  onChanged: () => void;
  tabs: ReturnType<typeof useRightView>;
}) {
  const logs = useMockRuntimeStore((s) => s.logsByMockId[mock.id] ?? EMPTY_LOGS);
  const dropped = useMockRuntimeStore((s) => s.droppedLogsByMockId[mock.id] ?? 0);
  const state = useMockRuntimeStore((s) => s.stateByMockId[mock.id]);
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const f = filter.trim().toLowerCase();
  const shown = f
    ? logs.filter((l) => l.path.toLowerCase().includes(f) || l.method.toLowerCase().includes(f) || (l.scenario ?? '').toLowerCase().includes(f))
    : logs;
  const saveAsExample = (entry: MockLogEntry) => {
    if (!selected) return;
    if (entry.responseBody === undefined) {
      console.warn('The log entry has no captured response body to save as an example.');
      return;
    }
    const headers = joinHeaders(entry.requestHeaders);
    const example: MockExample = {
      name: `${entry.method} ${entry.path} (${entry.status})`,
      request: { method: entry.method, path: entry.path, query: entry.query as Record<string, string> | undefined },
      response: { status: entry.status, headers: entry.responseHeaders, body: entry.responseBody },
    };
    if (Object.keys(headers).length) example.request.headers = headers;
    if (entry.requestBody) example.request.body = entry.requestBody;
    useMockStore.getState().updateScenario(selected.id, { examples: JSON.stringify([...readExamples(selected.examples), example]) });
    onChanged();
  };
  const rows = state ?? [];
  return (
    // The traffic view's request list and inspector need the panel's width.
    <Box sx={{ width: view === 'tunnel' ? undefined : 360, flex: view === 'tunnel' ? 1 : undefined, minWidth: 0, flexShrink: 0, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <SubTabs
        variant="standard"
        value={view}
        onChange={setView}
        tabs={[
          { label: `Logs (${logs.length})`, value: 'logs' as const },
          { label: `State (${rows.length})`, value: 'state' as const },
          ...(shared ? [{ label: 'Tunnel', value: 'tunnel' as const }] : []),
        ]}
      />
      {view === 'tunnel' ? (
        <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto' }}>
          <RequestLogView ownerKey={`mock:${mock.id}`} />
        </Box>
      ) : view === 'logs' ? (
        <>
          <Box sx={{ display: 'flex', gap: 0.5, p: 1 }}>
            <TextField size="small" placeholder="Filter by path, method, scenario…" value={filter} onChange={(e) => setFilter(e.target.value)} sx={{ flex: 1 }} />
            <Tooltip title="Clear logs">
              <IconButton size="small" aria-label="Clear logs" onClick={() => useMockRuntimeStore.getState().clearLogs(mock.id)}>
                <Trash2 size={14} />
              </IconButton>
            </Tooltip>
          </Box>
          <Box sx={{ flex: 1, overflow: 'auto' }} aria-label="Request log">
            {shown.length === 0 ? (
              <Typography sx={{ ...small, color: 'var(--color-text-muted)', p: 2 }}>No requests yet.</Typography>
            ) : (
              shown.map((l, i) => {
                // Keyed by the entry, not its place: a row stays open while newer ones arrive above it.
                const key = l.logId != null ? `log-${l.logId}` : `${l.timestamp}-${i}`;
                const open = expanded === key;
                const flags = (['delayed', 'injected', 'rateLimited', 'proxied', 'dropped'] as const).filter((k) => l.overlay?.[k]);
                const words = { delayed: 'delayed', injected: 'error-injected', rateLimited: 'rate-limited', proxied: 'proxied', dropped: 'dropped' };
                const color =
                  l.status >= 200 && l.status < 300
                    ? 'var(--color-status-success)'
                    : l.status >= 400
                      ? 'var(--color-status-error)'
                      : l.status === 0
                        ? 'var(--color-text-muted)'
                        : 'var(--color-status-warning)';
                return (
                  <Box key={key} sx={{ borderBottom: '1px solid var(--color-border)' }} data-testid="mock-log-row">
                    <Box onClick={() => setExpanded(open ? null : key)} sx={{ display: 'flex', gap: 1, px: 1, py: 0.5, cursor: 'pointer', ...mono, '&:hover': { backgroundColor: 'var(--color-hover)' } }}>
                      <Box component="span" sx={{ color, fontWeight: 600 }}>
                        {l.status}
                      </Box>
                      <span>{l.method}</span>
                      <Box component="span" sx={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                        {l.path}
                      </Box>
                      {l.scenario ? <Box component="span" sx={{ color: 'var(--color-text-muted)' }}>{l.scenario}</Box> : null}
                      <span>{Math.round(l.durationMs)}ms</span>
                    </Box>
                    {open ? (
                      <Box sx={{ px: 1, pb: 1, ...mono, whiteSpace: 'pre-wrap', wordBreak: 'break-all' }}>
                        {l.matchedExample || flags.length ? (
                          <div>
                            matched: {l.matchedExample ? `${l.matchedExample} ` : ''}
                            {flags.map((k) => `${words[k]} `).join('')}
                          </div>
                        ) : null}
                        <div>
                          Request: {JSON.stringify(joinHeaders(l.requestHeaders))}
                          {l.requestBody ? `\n${l.requestBody}` : ''}
                        </div>
                        <div>
                          Response: {JSON.stringify(l.responseHeaders ?? {})}
                          {l.responseBody ? `\n${l.responseBody}` : ''}
                        </div>
                        {l.truncated ? <div>(body truncated at 64 KB)</div> : null}
                        {selected ? (
                          <Button size="small" onClick={() => saveAsExample(l)} sx={{ mt: 0.5 }}>
                            Save as example
                          </Button>
                        ) : null}
                      </Box>
                    ) : null}
                  </Box>
                );
              })
            )}
            {dropped > 0 ? (
              <Typography sx={{ ...small, color: 'var(--color-text-muted)', p: 1 }}>
                {dropped} older {dropped === 1 ? 'entry was' : 'entries were'} dropped.
              </Typography>
            ) : null}
          </Box>
        </>
      ) : (
        <Box sx={{ flex: 1, overflow: 'auto', p: 1 }}>
          <Box sx={{ display: 'flex', justifyContent: 'flex-end' }}>
            <Tooltip title="Clear all state">
              <IconButton size="small" aria-label="Clear state" onClick={() => void useMockRuntimeStore.getState().clearState(mock.id)}>
                <Trash2 size={14} />
              </IconButton>
            </Tooltip>
          </Box>
          {rows.length === 0 ? (
            <Typography sx={{ ...small, color: 'var(--color-text-muted)', p: 1 }}>No state yet.</Typography>
          ) : (
            rows.map((r) => {
              // As JSON, so the text "1" and the number 1 read apart.
              const value = JSON.stringify(r.value) ?? 'undefined';
              return (
                <Box key={`${r.session}/${r.key}`} sx={{ display: 'flex', gap: 1, ...mono, py: 0.25 }} data-testid="mock-state-row">
                  <Box component="span" sx={{ color: 'var(--color-text-muted)', minWidth: 70 }}>
                    {r.session || '(global)'}
                  </Box>
                  <span>{r.key}</span>
                  <Tooltip title={value}>
                    <Box component="span" sx={{ flex: 1, minWidth: 0, textAlign: 'right', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                      {value}
                    </Box>
                  </Tooltip>
                </Box>
              );
            })
          )}
        </Box>
      )}
    </Box>
  );
}
