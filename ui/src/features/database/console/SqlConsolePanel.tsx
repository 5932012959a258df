// A console tab: SQL against one database of one data source on a session of
// its own, with the statement under the cursor banded, runs of a statement,
// a selection or everything, results and output below, the query history
// beside, and the transaction mode, database and search path in the toolbar.
// Over 800 lines on purpose: one console's session, editor keys, runs and
// toolbar share its state; the results, the statement model and the SQL text
// helpers live in files of their own.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type * as Monaco from 'monaco-editor';
import { Box, Button, ButtonGroup, Chip, CircularProgress, Divider, IconButton, ListItemText, Menu, MenuItem, Select, TextField, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from '@mui/material';
import { ChevronDown, History, Play, RotateCcw, Save, Square, Check, Wand2, RefreshCw, PlugZap } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { CodeEditor } from '@/components/codeEditor';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTabSaveHandler, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useAppAuthStore } from '@/features/accounts';
import { showNotification } from '@/stores/useNotificationStore';
import { dbService } from '../api';
import { commitTransaction } from '../service/commitTransaction';
import { openConsoleSession, useDbSessionStore } from '../service/useDbSessionStore';
import { consoleKeyOf } from '../service/consoleKey';
import { changesSchema, notifySchemaChange } from '../service/schemaChanges';
import type { ExecResult, QueryHistoryEntry, TxMode, TxState } from '../service/types';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { DEFAULT_CONSOLE_TEXT, readDrafts, useDbConsoleStore } from '../stores/useDbConsoleStore';
import { formatSql, isReadOnlyForAnalyze } from '../sqlText/sqlTools';
import { statementAt, statementLines, type Statement } from '../sqlText/statements';
import { sqlCompletion, useDbCompletionStore } from '../sqlText/sqlCompletion';
import { installPostgresHighlighting } from '../sqlText/sqlHighlight';
import {
  clampSplit,
  explainStatement,
  failureEntry,
  isLostSessionError,
  keptByRun,
  keptLoaded,
  lastRowCount,
  mergedOutput,
  outputEntry,
  releasedResultIds,
  resultsAfterFailure,
  resultsAfterRun,
  searchPathNames,
  statementsFor,
  storedSplit,
  storeSplit,
  type LoadedRows,
  type OutputEntry,
  type ResultItem,
  type RunMode,
  userTransactionAfter,
} from './consoleModel';
import { OUTPUT_TAB, ResultsPanel } from './ConsoleResults';
import { runExplainAnalyze } from './explainAnalyze';
import './console.css';

const NO_NOTICES: never[] = [];
const STATE_COLOURS: Record<string, string> = {
  ready: 'var(--color-status-success)',
  busy: 'var(--color-status-warning)',
  connecting: 'var(--color-status-warning)',
  broken: 'var(--color-status-error)',
};

export function SqlConsolePanel({ tab, updateTab }: TabPanelProps) {
  const meta = (tab.meta ?? {}) as { dsId?: string; database?: string; consoleId?: string; searchPath?: string };
  const dsId = meta.dsId;
  const ds = useDataSourceStore((s) => (dsId ? s.dataSources.find((d) => d.id === dsId) : undefined));
  const database = meta.database ?? null;
  const consoleKey = consoleKeyOf(tab);
  const activeAccount = useAppAuthStore((s) => s.activeAccountId) ?? '';
  const accountId = ds?.accountId ?? activeAccount;
  const saved = useDbConsoleStore((s) => (meta.consoleId ? s.consoles.find((c) => c.id === meta.consoleId) : undefined));

  const initialText = () => saved?.content ?? useDbConsoleStore.getState().getUnsaved(tab.id) ?? readDrafts(activeAccount)[tab.id] ?? DEFAULT_CONSOLE_TEXT;
  const [text, setText] = useState(initialText);
  const typed = useRef(false);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [connectError, setConnectError] = useState<string | null>(null);
  const [schemas, setSchemas] = useState<string[]>([]);
  const [databases, setDatabases] = useState<string[]>([]);
  const [selectedSchemas, setSelectedSchemas] = useState<string[]>([]);
  const [mode, setMode] = useState<TxMode>('auto');
  const [localTx, setLocalTx] = useState<TxState>('idle');
  const [running, setRunning] = useState(false);
  const [items, setItems] = useState<ResultItem[]>([]);
  const [active, setActive] = useState(OUTPUT_TAB);
  const [entries, setEntries] = useState<OutputEntry[]>([]);
  const [lastMs, setLastMs] = useState<number | null>(null);
  const [rowCount, setRowCount] = useState<{ n: number; mode: 'returned' | 'affected' } | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [history, setHistory] = useState<QueryHistoryEntry[]>([]);
  const [historySearch, setHistorySearch] = useState('');
  const [pendingSwitch, setPendingSwitch] = useState<string | null>(null);
  const [pendingAnalyze, setPendingAnalyze] = useState<Statement | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [split, setSplit] = useState(storedSplit);
  const [runMenu, setRunMenu] = useState<HTMLElement | null>(null);
  const [loaded, setLoaded] = useState<Record<string, LoadedRows>>({});
  // The session whose connection is gone for good, and the count of reconnects asked for.
  const [lostId, setLostId] = useState<string | null>(null);
  const [reconnects, setReconnects] = useState(0);
  const seenEntry = useRef<string | null>(null);
  // A CREATE, DROP or ALTER ran inside the open transaction: the explorer hears of it at the commit.
  const schemaChanged = useRef(false);
  const editorRef = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const monacoRef = useRef<typeof Monaco | null>(null);
  const decorations = useRef<Monaco.editor.IEditorDecorationsCollection | null>(null);
  const gutter = useRef<Monaco.editor.IEditorDecorationsCollection | null>(null);
  const panel = useRef<HTMLDivElement>(null);

  const entry = useDbSessionStore((s) => (sessionId ? s.sessionsById[sessionId] : undefined));
  const notices = useDbSessionStore((s) => (sessionId ? (s.noticesBySessionId[sessionId] ?? NO_NOTICES) : NO_NOTICES));
  const lost = !!sessionId && lostId === sessionId;
  const txState: TxState = entry?.txState ?? localTx;
  // In auto mode a transaction is the user's only if they opened it; the one
  // the program holds while it reads a result on to its cap ends by itself.
  const [userOpened, setUserOpened] = useState(false);
  const userTx = txState !== 'idle' && (mode === 'manual' || userOpened);
  useEffect(() => {
    if (txState === 'idle') setUserOpened(false);
  }, [txState]);
  useEffect(() => {
    if (sessionId) useDbSessionStore.getState().setUserTx(sessionId, userTx);
  }, [sessionId, userTx]);
  const shownState = connecting && !sessionId ? 'connecting' : lost ? 'disconnected' : (entry?.state ?? (sessionId ? 'ready' : 'disconnected'));
  const busy = !lost && (running || entry?.state === 'busy');

  // A console session never reconnects by itself: once its connection is gone
  // (the native side says broken or closed, or forgets it) it stays lost.
  const entryState = entry?.state;
  useEffect(() => {
    if (!sessionId) return;
    if (entryState) {
      seenEntry.current = sessionId;
      if (entryState === 'broken' || entryState === 'closed') setLostId(sessionId);
    } else if (seenEntry.current === sessionId) {
      setLostId(sessionId);
    }
  }, [sessionId, entryState]);
  const noteFailure = (err: unknown) => {
    if (sessionId && isLostSessionError(err)) setLostId(sessionId);
  };

  // Until the user types, the saved content or a stored draft replaces the text.
  useEffect(() => {
    if (!typed.current) setText(initialText());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [saved?.content]);

  // One session per data source, database and console key.
  useEffect(() => {
    if (!dsId) return;
    let current = true;
    let opened: string | null = null;
    setConnecting(true);
    setConnectError(null);
    openConsoleSession({ accountId: activeAccount, dsId, database, consoleKey })
      .then(
        (info) => {
          opened = info.sessionId;
          if (!current) {
            void dbService.sessionClose(info.sessionId, activeAccount).catch(() => {});
            return;
          }
          // A new session starts in auto mode without a transaction.
          setMode('auto');
          setLocalTx('idle');
          setSessionId(info.sessionId);
        },
        (err) => current && setConnectError(String(err instanceof Error ? err.message : err)),
      )
      .finally(() => current && setConnecting(false));
    return () => {
      current = false;
      if (opened) void dbService.sessionClose(opened, activeAccount).catch(() => {});
      setSessionId(null);
    };
  }, [dsId, database, consoleKey, activeAccount, reconnects]);

  useEffect(() => {
    if (!sessionId || !ds) return;
    dbService.listSchemas(sessionId, accountId).then(
      (l) => setSchemas(l.map((s) => s.name)),
      (err) => console.warn('Failed to list schemas:', err),
    );
    dbService.listDatabases(sessionId, accountId).then(
      (l) => setDatabases(l),
      (err) => console.warn('Failed to list databases:', err),
    );
    const path = searchPathNames(meta.searchPath);
    if (path.length) {
      setSelectedSchemas(path);
      dbService.setSearchPath(sessionId, accountId, path).catch((err) => console.warn('Failed to apply saved search_path:', err));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, ds?.id]);

  const binding = useRef<{ dsId: string; database: string; accountId: string; sessionId: string; selectedSchemas: string[] } | null>(null);
  binding.current = sessionId && dsId ? { dsId, database: database ?? '', accountId, sessionId, selectedSchemas } : null;
  const completion = useMemo(() => sqlCompletion(() => binding.current), []);

  const onEdit = (next: string) => {
    typed.current = true;
    setText(next);
    if (next !== DEFAULT_CONSOLE_TEXT) useDbConsoleStore.getState().setUnsaved(tab.id, next);
  };

  const unsaved = useDbConsoleStore((s) => {
    const draft = s.unsavedByTabId[tab.id];
    return draft !== undefined && draft !== (saved?.content ?? undefined);
  });

  const bandAtCursor = useCallback(() => {
    const ed = editorRef.current;
    const monaco = monacoRef.current;
    const model = ed?.getModel();
    if (!ed || !monaco || !model) return;
    const pos = ed.getPosition();
    const st = pos ? statementAt(model.getValue(), model.getOffsetAt(pos)) : null;
    const band = st ? statementLines(model.getValue(), st) : null;
    decorations.current?.set(
      band
        ? [{ range: new monaco.Range(band.startLine, 1, band.endLine, 1), options: { isWholeLine: true, className: 'brx-stmt-band', linesDecorationsClassName: 'brx-stmt-band-margin' } }]
        : [],
    );
  }, []);

  // Results no longer shown are closed on the session, which keeps their rows until then.
  const releaseResults = (previous: ResultItem[], next: ResultItem[]) => {
    if (!sessionId) return;
    for (const id of releasedResultIds(previous, next)) void dbService.closeResult(sessionId, accountId, id).catch(() => {});
  };

  const run = async (runMode: RunMode, given?: Statement) => {
    const ed = editorRef.current;
    const model = ed?.getModel();
    if (!sessionId || !ds) return;
    const full = model?.getValue() ?? text;
    const sel = ed?.getSelection();
    const selection = sel && model && !sel.isEmpty() ? { start: model.getOffsetAt(sel.getStartPosition()), end: model.getOffsetAt(sel.getEndPosition()) } : null;
    const cursor = model && ed?.getPosition() ? model.getOffsetAt(ed.getPosition()!) : 0;
    let ran = given ? [given] : statementsFor(runMode, full, cursor, selection);
    if (runMode === 'explain-analyze' && !given) {
      if (ran[0]) setPendingAnalyze(ran[0]);
      return;
    }
    const isExplain = runMode === 'explain' || runMode === 'explain-analyze';
    // A statement given here is already wrapped (the confirmed EXPLAIN ANALYZE).
    if (runMode === 'explain' && !given) ran = ran.slice(0, 1).map((s) => explainStatement(s, false));
    if (ran.length === 0) return;
    setRunning(true);
    const started = performance.now();
    // A result the program still reads on to its cap holds the session: the
    // statement would wait for that read. The results this run replaces are
    // closed first then, which ends the read at once.
    const closedFirst = mode === 'auto' && txState === 'active' && !userTx;
    if (closedFirst) await Promise.all(releasedResultIds(items, keptByRun(items)).map((id) => dbService.closeResult(sessionId, accountId, id).catch(() => {})));
    try {
      const execute = (stmts: string[]) => dbService.execute(sessionId, ds.accountId, stmts, undefined, meta.consoleId ?? null);
      let outcomes: ExecResult[];
      let undoEntry: OutputEntry | null = null;
      if (runMode === 'explain-analyze') {
        const r = await runExplainAnalyze(
          { execute, setMode: (m) => dbService.txSetMode(sessionId, accountId, m), rollback: () => dbService.txRollback(sessionId, accountId) },
          ran[0].text,
          mode,
          txState,
        );
        outcomes = [r.outcome];
        if (r.mode !== mode) setMode(r.mode);
        if (r.undoError) {
          undoEntry = failureEntry(Date.now(), 'Rolling back EXPLAIN ANALYZE', r.undoError);
          showNotification(`What EXPLAIN ANALYZE did may not have been undone: ${r.undoError}`, 'error');
        }
      } else {
        outcomes = await execute(ran.map((s) => s.text));
        if (mode === 'auto') setUserOpened((before) => userTransactionAfter(ran.slice(0, outcomes.length).map((s) => s.text), before));
      }
      const at = Date.now();
      const elapsed = Math.round(performance.now() - started);
      if (!isExplain && changesSchema(outcomes, ran.map((s) => s.text))) {
        // Others see the change once it is committed: at once in auto mode, else at the commit.
        if (mode === 'auto') notifySchemaChange({ dsId: ds.id, accountId: ds.accountId, database: database ?? '' });
        else schemaChanged.current = true;
      }
      const next = resultsAfterRun(items, outcomes, ran, full, at, elapsed, isExplain);
      if (!closedFirst) releaseResults(items, next);
      setItems(next);
      setLoaded((all) => keptLoaded(all, next));
      setActive(0);
      const added = next.slice(next.length - outcomes.length);
      setEntries((e) => [...e, ...added.map(outputEntry), ...(undoEntry ? [undoEntry] : [])]);
      setLastMs(elapsed);
      setRowCount(lastRowCount(outcomes));
      const monaco = monacoRef.current;
      if (monaco && !isExplain)
        gutter.current?.set(
          added
            .filter((i) => i.band)
            .map((i) => ({
              range: new monaco.Range(i.band!.startLine, 1, i.band!.startLine, 1),
              options: { glyphMarginClassName: i.outcome.kind === 'error' ? 'brx-stmt-gutter-error' : 'brx-stmt-gutter-success' },
            })),
        );
    } catch (err) {
      noteFailure(err);
      const next = resultsAfterFailure(items, String(err instanceof Error ? err.message : err), ran, full, Date.now(), isExplain);
      if (!closedFirst) releaseResults(items, next);
      setItems(next);
      setLoaded((all) => keptLoaded(all, next));
      setActive(0);
      setEntries((e) => [...e, outputEntry(next[next.length - 1])]);
    } finally {
      setRunning(false);
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  const cancel = () => {
    if (sessionId) void dbService.cancel(sessionId, accountId).catch((err) => console.warn('Failed to cancel:', err));
  };

  const saveConsole = async () => {
    if (!dsId || !ds) return;
    let name = tab.name;
    if (!name || name === 'New Console') name = window.prompt('Console name', 'New console') || 'New console';
    const savedConsole = await useDbConsoleStore.getState().save({
      id: meta.consoleId ?? crypto.randomUUID(),
      dsId,
      accountId: ds.accountId,
      database,
      searchPath: meta.searchPath ?? null,
      name,
      content: editorRef.current?.getValue() ?? text,
    });
    updateTab(tab.id, { name: savedConsole.name, meta: { ...meta, consoleId: savedConsole.id } });
    // The tab now shows what is stored: no unsaved mark.
    useRequestTabsStore.getState().clearTabDirty(tab.id);
    useDbConsoleStore.getState().clearUnsaved(tab.id);
  };
  const saveRef = useRef(saveConsole);
  saveRef.current = saveConsole;
  // The workbench takes Ctrl+S before any editor sees it and saves the tab in front.
  useEffect(() => registerTabSaveHandler(tab.id, () => saveRef.current()), [tab.id]);
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  const onReady = (ed: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) => {
    editorRef.current = ed;
    monacoRef.current = monaco;
    void installPostgresHighlighting(monaco);
    ed.updateOptions({ glyphMargin: true });
    decorations.current = ed.createDecorationsCollection();
    gutter.current = ed.createDecorationsCollection();
    const K = monaco.KeyMod;
    const C = monaco.KeyCode;
    // Actions, not commands: a command's key is the page's, so the console mounted
    // last would take it from every other; an action's key acts on its own editor.
    const keys: [string, string, number, () => void][] = [
      ['brx.console.run', 'Execute statement', K.CtrlCmd | C.Enter, () => void runRef.current('statement')],
      ['brx.console.runAll', 'Execute all', K.CtrlCmd | K.Shift | C.Enter, () => void runRef.current('all')],
      ['brx.console.cancel', 'Cancel', K.CtrlCmd | C.Period, () => cancelRef.current()],
      ['brx.console.save', 'Save console', K.CtrlCmd | C.KeyS, () => void saveRef.current()],
      ['brx.console.results', 'Collapse or expand results', K.CtrlCmd | K.Shift | C.KeyR, () => setCollapsed((c) => !c)],
    ];
    const actions = keys.map(([id, label, key, act]) => ed.addAction({ id, label, keybindings: [key], run: act }));
    const a = ed.onDidChangeCursorPosition(bandAtCursor);
    const b = ed.onDidChangeModelContent(bandAtCursor);
    bandAtCursor();
    return () => {
      a.dispose();
      b.dispose();
      for (const action of actions) action.dispose();
      editorRef.current = null;
    };
  };

  const chooseMode = async (next: TxMode) => {
    if (!sessionId || next === mode) return;
    try {
      await dbService.txSetMode(sessionId, accountId, next);
      setMode(next);
    } catch (err) {
      noteFailure(err);
      console.warn('Failed to switch transaction mode:', err);
    }
  };
  /** Commits or rolls back; a failure is shown in the output log and a notification. Answers whether it worked. */
  const endTx = async (how: 'commit' | 'rollback'): Promise<boolean> => {
    if (!sessionId) return false;
    try {
      await (how === 'commit' ? commitTransaction(sessionId, accountId) : dbService.txRollback(sessionId, accountId));
      setLocalTx('idle');
      if (schemaChanged.current && how === 'commit' && ds) notifySchemaChange({ dsId: ds.id, accountId: ds.accountId, database: database ?? '' });
      schemaChanged.current = false;
      return true;
    } catch (err) {
      noteFailure(err);
      const text = String(err instanceof Error ? err.message : err);
      setEntries((e) => [...e, failureEntry(Date.now(), how === 'commit' ? 'COMMIT' : 'ROLLBACK', text)]);
      showNotification(`${how === 'commit' ? 'Commit' : 'Rollback'} failed: ${text}`, 'error');
      return false;
    }
  };

  const switchDatabase = async (next: string) => {
    if (sessionId) await dbService.sessionClose(sessionId, accountId).catch((err) => console.warn('Failed to close the previous session before switching database:', err));
    setSessionId(null);
    setItems([]);
    setLoaded({});
    setSchemas([]);
    setDatabases([]);
    updateTab(tab.id, { meta: { ...meta, database: next, searchPath: undefined } });
  };
  const askSwitch = (next: string) => {
    if (next === database) return;
    if (userTx) setPendingSwitch(next);
    else void switchDatabase(next);
  };

  const changeSearchPath = async (names: string[]) => {
    setSelectedSchemas(names);
    if (!sessionId) return;
    try {
      await dbService.setSearchPath(sessionId, accountId, names);
    } catch (err) {
      console.warn('Failed to set search_path:', err);
      return;
    }
    const joined = names.join(', ');
    if (meta.consoleId && dsId && ds) {
      try {
        await useDbConsoleStore.getState().save({ id: meta.consoleId, dsId, accountId: ds.accountId, database, searchPath: joined, name: tab.name, content: editorRef.current?.getValue() ?? text });
      } catch (err) {
        console.warn('Failed to persist search_path onto the saved console:', err);
      }
    }
    updateTab(tab.id, { meta: { ...meta, searchPath: joined } });
  };

  const loadHistory = async (query: string) => {
    if (!ds) return;
    try {
      setHistory(await dbService.historyList(ds.accountId, ds.id, query || null, 200));
    } catch (err) {
      console.warn('Failed to load history:', err);
    }
  };

  const goToError = (item: ResultItem, position: number) => {
    const ed = editorRef.current;
    const model = ed?.getModel();
    if (!ed || !model) return;
    // The position counts from the failing statement's start; find that statement in the text.
    const full = model.getValue();
    const at = item.statementText ? full.indexOf(item.statementText) : -1;
    const offset = Math.max(0, (at >= 0 ? at : 0) + position - 1);
    const pos = model.getPositionAt(offset);
    ed.setPosition(pos);
    ed.revealPositionInCenter(pos);
    ed.focus();
  };

  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const box = panel.current?.getBoundingClientRect();
    if (!box) return;
    const move = (ev: PointerEvent) => setSplit(clampSplit((ev.clientY - box.top) / box.height));
    const up = (ev: PointerEvent) => {
      storeSplit((ev.clientY - box.top) / box.height);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const output = useMemo(() => mergedOutput(entries, notices), [entries, notices]);
  // The results panel's handlers keep their identity across the console's
  // renders, so a session event during a run does not draw the grid again.
  const latest = useRef({ sessionId, accountId, noteFailure, goToError });
  latest.current = { sessionId, accountId, noteFailure, goToError };
  const togglePin = useCallback((id: string) => setItems((list) => list.map((i) => (i.id === id ? { ...i, pinned: !i.pinned } : i))), []);
  const toggleCollapsed = useCallback(() => setCollapsed((c) => !c), []);
  const fetchMore = useCallback((resultId: string) => {
    const { sessionId: sid, accountId: acc, noteFailure: note } = latest.current;
    return dbService.fetchMore(sid ?? '', acc, resultId, 500).catch((err) => {
      note(err);
      throw err;
    });
  }, []);
  const onGoToError = useCallback((item: ResultItem, position: number) => latest.current.goToError(item, position), []);
  const onLoaded = useCallback((id: string, rows: LoadedRows) => setLoaded((all) => ({ ...all, [id]: rows })), []);
  if (!dsId) return <Typography sx={{ p: 2, color: 'var(--color-text-muted)' }}>This console has no data source configured.</Typography>;

  const noSession = !sessionId || lost;
  const dbChoices = database && !databases.includes(database) ? [database, ...databases] : databases;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }} data-testid="sql-console">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, py: 0.5, borderBottom: '1px solid var(--color-border)', flexWrap: 'wrap' }}>
        <ButtonGroup size="small" variant="contained" disabled={busy || noSession}>
          <Tooltip title="Execute statement (Ctrl+Enter)">
            <Button aria-label="Execute statement (Ctrl+Enter)" onClick={() => void run('statement')} startIcon={<Play size={13} />}>
              Run
            </Button>
          </Tooltip>
          <Button aria-label="More execute options" onClick={(e) => setRunMenu(e.currentTarget)} sx={{ px: 0.5, minWidth: 0 }}>
            <ChevronDown size={13} />
          </Button>
        </ButtonGroup>
        <Menu open={!!runMenu} anchorEl={runMenu} onClose={() => setRunMenu(null)}>
          {(
            [
              ['statement', 'Execute statement', 'Ctrl+Enter'],
              ['selection', 'Execute selection', ''],
              ['all', 'Execute all', 'Ctrl+Shift+Enter'],
            ] as const
          ).map(([m, label, keys]) => (
            <MenuItem key={m} onClick={() => (setRunMenu(null), void run(m))}>
              <ListItemText primary={label} secondary={keys || undefined} />
            </MenuItem>
          ))}
          <Divider />
          <MenuItem onClick={() => (setRunMenu(null), void run('explain'))}>Explain</MenuItem>
          <MenuItem onClick={() => (setRunMenu(null), void run('explain-analyze'))}>Explain analyze…</MenuItem>
        </Menu>
        <Tooltip title="Cancel (Ctrl+.)">
          <span>
            <IconButton size="small" aria-label="Cancel (Ctrl+.)" disabled={!busy || noSession} onClick={cancel}>
              <Square size={12} fill="currentColor" />
            </IconButton>
          </span>
        </Tooltip>
        {busy && <CircularProgress size={14} />}
        <Tooltip title="Auto: each statement commits itself. Manual: statements run inside an open transaction until you Commit/Rollback.">
          <ToggleButtonGroup size="small" exclusive value={mode} disabled={noSession} onChange={(_, v) => v && void chooseMode(v)} sx={{ '& .MuiToggleButton-root': { py: 0, px: 1, fontSize: 'var(--text-xs)', textTransform: 'none' } }}>
            <ToggleButton value="auto">Auto</ToggleButton>
            <ToggleButton value="manual">Manual</ToggleButton>
          </ToggleButtonGroup>
        </Tooltip>
        <Chip
          size="small"
          label={txState}
          data-testid="console-tx-state"
          sx={{
            height: 20,
            fontSize: 'var(--text-xs)',
            color: txState === 'failed' ? 'var(--color-status-error)' : txState === 'active' ? 'var(--color-status-warning)' : 'var(--color-text-muted)',
            bgcolor: txState === 'failed' ? 'var(--color-status-error-bg)' : txState === 'active' ? 'var(--color-status-warning-bg)' : undefined,
          }}
        />
        {mode === 'manual' && (
          <>
            <Tooltip title="Commit">
              <span>
                <IconButton size="small" aria-label="Commit" disabled={noSession || !userTx} onClick={() => void endTx('commit')}>
                  <Check size={14} />
                </IconButton>
              </span>
            </Tooltip>
            <Tooltip title="Rollback">
              <span>
                <IconButton size="small" aria-label="Rollback" disabled={noSession || !userTx} onClick={() => void endTx('rollback')}>
                  <RotateCcw size={14} />
                </IconButton>
              </span>
            </Tooltip>
          </>
        )}
        <Tooltip title="Switch database (re-targets this console)">
          <Select
            size="small"
            value={database ?? ''}
            disabled={noSession}
            displayEmpty
            onChange={(e) => askSwitch(String(e.target.value))}
            renderValue={() => (
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75 }}>
                <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: ds?.color ?? 'var(--color-accent)' }} />
                {`${ds?.name ?? ''} · ${database ?? ''}`}
              </Box>
            )}
            inputProps={{ 'aria-label': 'Switch database (re-targets this console)' }}
            sx={{ fontSize: 'var(--text-xs)', '& .MuiSelect-select': { py: 0.5 } }}
          >
            {dbChoices.map((d) => (
              <MenuItem key={d} value={d}>
                {d}
              </MenuItem>
            ))}
          </Select>
        </Tooltip>
        <Tooltip title="search_path for this console (SET search_path TO …)">
          <Select
            size="small"
            multiple
            value={selectedSchemas}
            disabled={noSession}
            displayEmpty
            onChange={(e) => void changeSearchPath(typeof e.target.value === 'string' ? e.target.value.split(',') : e.target.value)}
            renderValue={(v) => `schema: ${v.length ? v.join(', ') : 'public'}`}
            inputProps={{ 'aria-label': 'search_path for this console (SET search_path TO …)' }}
            sx={{ fontSize: 'var(--text-xs)', '& .MuiSelect-select': { py: 0.5 } }}
          >
            {schemas.map((s) => (
              <MenuItem key={s} value={s}>
                {s}
              </MenuItem>
            ))}
          </Select>
        </Tooltip>
        <Tooltip title="Refresh autocomplete catalog">
          <span>
            <IconButton
              size="small"
              aria-label="Refresh autocomplete catalog"
              disabled={noSession}
              onClick={() => sessionId && dsId && void useDbCompletionStore.getState().refresh({ dsId, database: database ?? '', accountId, sessionId, schemas: selectedSchemas.length ? selectedSchemas : ['public'] }).catch(() => {})}
            >
              <RefreshCw size={13} />
            </IconButton>
          </span>
        </Tooltip>
        <Tooltip title="Format SQL">
          <span>
            <IconButton size="small" aria-label="Format SQL" disabled={noSession} onClick={() => onEdit(formatSql(editorRef.current?.getValue() ?? text))}>
              <Wand2 size={13} />
            </IconButton>
          </span>
        </Tooltip>
        <Box sx={{ flex: 1 }} />
        <Tooltip title={`Save console (Ctrl+S)${unsaved ? ' — unsaved changes' : ''}`}>
          <IconButton size="small" aria-label="Save console (Ctrl+S)" onClick={() => void saveConsole().catch((err) => console.warn('Failed to save console:', err))}>
            <Save size={14} />
            {unsaved && <Box component="span" sx={{ position: 'absolute', top: 4, right: 4, width: 6, height: 6, borderRadius: '50%', bgcolor: 'var(--color-accent)' }} />}
          </IconButton>
        </Tooltip>
        <Tooltip title="History">
          <IconButton
            size="small"
            aria-label="History"
            onClick={() => {
              const open = !historyOpen;
              setHistoryOpen(open);
              if (open) void loadHistory(historySearch);
            }}
          >
            <History size={14} />
          </IconButton>
        </Tooltip>
      </Box>
      {connectError && (
        <Typography sx={{ px: 1.5, py: 0.5, color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }} data-testid="console-connect-error">
          {connectError}
        </Typography>
      )}
      {lost && (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, borderBottom: '1px solid var(--color-border)' }} data-testid="console-disconnected">
          <Typography sx={{ flex: 1, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>Disconnected — this console&apos;s connection to the server was lost.</Typography>
          <Button size="small" variant="outlined" startIcon={<PlugZap size={13} />} onClick={() => setReconnects((n) => n + 1)}>
            Reconnect
          </Button>
        </Box>
      )}
      {connecting && !sessionId && <Typography sx={{ px: 1.5, py: 0.5, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>Connecting…</Typography>}

      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <Box ref={panel} sx={{ display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0, minHeight: 0 }}>
          <Box sx={{ flex: collapsed ? 1 : `0 0 ${split * 100}%`, minHeight: 0, display: 'flex' }}>
            <CodeEditor value={text} onChange={onEdit} language="sql" completion={completion} onReady={onReady} minHeight={80} ariaLabel="SQL editor" />
          </Box>
          {!collapsed && <Box onPointerDown={startDrag} sx={{ height: 4, cursor: 'row-resize', bgcolor: 'var(--color-border)', flexShrink: 0 }} role="separator" aria-orientation="horizontal" />}
          <Box sx={{ flex: collapsed ? '0 0 auto' : 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
            <ResultsPanel
              items={items}
              active={active}
              onActive={setActive}
              onTogglePin={togglePin}
              output={output}
              collapsed={collapsed}
              onToggleCollapsed={toggleCollapsed}
              fetchMore={fetchMore}
              onGoToError={onGoToError}
              loaded={loaded}
              onLoaded={onLoaded}
            />
          </Box>
        </Box>
        {historyOpen && (
          <Box sx={{ width: 320, flexShrink: 0, borderLeft: '1px solid var(--color-border)', display: 'flex', flexDirection: 'column', minHeight: 0 }} data-testid="console-history">
            <Box sx={{ display: 'flex', alignItems: 'center', px: 1, py: 0.5 }}>
              <Typography sx={{ flex: 1, fontWeight: 600, fontSize: 'var(--text-sm)' }}>History</Typography>
              <Button size="small" onClick={() => setHistoryOpen(false)}>
                Close
              </Button>
            </Box>
            <TextField
              size="small"
              placeholder="Search history…"
              value={historySearch}
              onChange={(e) => setHistorySearch(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void loadHistory(historySearch)}
              sx={{ mx: 1, mb: 1 }}
              slotProps={{ htmlInput: { 'aria-label': 'Search history…' } }}
            />
            <Box sx={{ flex: 1, overflow: 'auto' }}>
              {history.length === 0 && <Typography sx={{ px: 1.5, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No history yet.</Typography>}
              {history.map((h) => (
                <Box
                  key={h.id}
                  role="button"
                  onClick={() => {
                    onEdit(`${editorRef.current?.getValue() ?? text}\n${h.query};`);
                    setHistoryOpen(false);
                  }}
                  sx={{ px: 1.5, py: 0.75, cursor: 'pointer', borderBottom: '1px solid var(--color-border)', '&:hover': { bgcolor: 'var(--color-hover)' } }}
                >
                  <Box component="pre" sx={{ m: 0, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)', whiteSpace: 'pre-wrap' }}>
                    {h.query}
                  </Box>
                  <Typography sx={{ fontSize: 10, color: 'var(--color-text-muted)' }}>
                    {`${h.status ?? ''}${h.durationMs !== null ? ` ${h.durationMs}ms` : ''} · ${new Date(h.executedAt).toLocaleString()}`}
                  </Typography>
                </Box>
              ))}
            </Box>
          </Box>
        )}
      </Box>

      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 1, height: 22, borderTop: '1px solid var(--color-border)', fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }} data-testid="console-status">
        <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: STATE_COLOURS[shownState] ?? 'var(--color-text-muted)' }} aria-label={shownState} data-state={shownState} />
        <span>{`${ds?.name ?? ''} / ${database ?? ''}`}</span>
        <span>{mode === 'auto' ? 'tx: auto' : `tx: manual (${txState})`}</span>
        {lastMs !== null && <span>{`last run: ${lastMs.toLocaleString()} ms`}</span>}
        {rowCount && <span>{`${rowCount.n.toLocaleString()} ${rowCount.n === 1 ? 'row' : 'rows'}${rowCount.mode === 'affected' ? ' affected' : ''}`}</span>}
      </Box>

      {pendingSwitch !== null && (
        <AppDialog
          open
          onClose={() => setPendingSwitch(null)}
          title="Switch database"
          width="xs"
          footer={
            <>
              <Button onClick={() => setPendingSwitch(null)}>Cancel</Button>
              <Button
                color="warning"
                onClick={async () => {
                  const next = pendingSwitch;
                  setPendingSwitch(null);
                  if (await endTx('rollback')) await switchDatabase(next);
                }}
              >
                Rollback &amp; switch
              </Button>
              <Button
                variant="contained"
                onClick={async () => {
                  const next = pendingSwitch;
                  setPendingSwitch(null);
                  if (await endTx('commit')) await switchDatabase(next);
                }}
              >
                Commit &amp; switch
              </Button>
            </>
          }
        >
          <Typography variant="body2">
            This console has an open transaction. Switching to <b>{pendingSwitch}</b> closes this session — commit or roll back first?
          </Typography>
        </AppDialog>
      )}
      {pendingAnalyze && (
        <AppDialog
          open
          onClose={() => setPendingAnalyze(null)}
          title="Explain analyze"
          width="sm"
          footer={
            <>
              <Button onClick={() => setPendingAnalyze(null)}>Cancel</Button>
              <Button
                color="warning"
                variant="contained"
                disabled={!isReadOnlyForAnalyze(pendingAnalyze.text)}
                onClick={() => {
                  const st = pendingAnalyze;
                  setPendingAnalyze(null);
                  if (isReadOnlyForAnalyze(st.text)) void run('explain-analyze', explainStatement(st, true));
                }}
              >
                Run
              </Button>
            </>
          }
        >
          {isReadOnlyForAnalyze(pendingAnalyze.text) ? (
            <Typography variant="body2">
              <b>EXPLAIN ANALYZE actually executes the statement</b> — it runs the full query, and a SELECT can call functions that write. It runs inside a transaction that is rolled back afterwards (with an open transaction of yours, back to a savepoint, so your transaction goes on), so what it writes does not stay. Continue?
            </Typography>
          ) : (
            <Typography variant="body2" sx={{ color: 'var(--color-status-error)' }}>
              Explain analyze is only available for a SELECT (or a WITH … SELECT) — this statement would actually INSERT/UPDATE/DELETE rows. Use plain &quot;Explain&quot; instead, which only plans the statement.
            </Typography>
          )}
        </AppDialog>
      )}
    </Box>
  );
}
