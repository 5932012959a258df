// The database explorer in the sidebar: the data sources with their
// databases, schemas, object groups, objects and consoles, as one virtualised
// list of rows that the mouse and the keyboard move through, with a toolbar,
// a filter, a menu per row and the "Databases & schemas" dialog.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { Box, IconButton, InputAdornment, Menu, MenuItem, TextField, Typography } from '@mui/material';
import { ChevronsDownUp, RefreshCw, Search, SlidersHorizontal, SquarePlus } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ConfirmDialog } from '@/components/AppDialog';
import { SidebarPanelHeader } from '@/components/SidebarSection';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { writeText } from '@/platform/clipboard';
import { useAppAuthStore } from '@/features/accounts';
import {
  configuredDatabase,
  dbService,
  openNewConsole,
  openSavedConsole,
  useDataSourceStore,
  useDbConsoleStore,
  useDbSessionStore,
  type DataSource,
  type DatabaseTreeProps,
} from '@/features/database';
import { flattenTree, type TreeRow } from '../model/flatten';
import { arrowMove, typeAheadMatch } from '../model/keyboard';
import { dsNodeId, isRelationKind } from '../model/nodes';
import { connectDataSource, disconnectDataSource, loadDataSource, refreshDataSource, refreshNode } from '../explorerActions';
import { openDiagramTab, openObjectTab } from '../explorerTabs';
import { useConnectDataSource } from '../useConnectDataSource';
import { useDbExplorerStore } from '../useDbExplorerStore';
import { ConnectPrompts } from './ConnectPrompts';
import { DatabasesSchemasDialog } from './DatabasesSchemasDialog';
import { EXPLORER_ROW_STYLES, ExplorerRow, ROW_HEIGHT, type ExplorerRowHandlers } from './ExplorerRow';
import { TextPromptDialog } from './TextPromptDialog';

const DOUBLE_CLICK_MS = 400;
const TYPE_AHEAD_MS = 600;

const STATE_DOT: Record<string, string> = {
  ready: 'var(--color-status-success)',
  busy: 'var(--color-status-success)',
  connecting: 'var(--color-status-warning)',
  broken: 'var(--color-status-error)',
};

interface MenuEntry {
  label: string;
  run: () => void;
  danger?: boolean;
}

/** The database of a row, for a new console: the row's own, else the data source's configured one. */
function rowDatabase(row: TreeRow): string {
  return (row.type === 'node' ? row.node.database : row.type === 'console' ? (row.console.database ?? undefined) : undefined) ?? configuredDatabase(row.ds);
}

export function ExplorerTree({ dataSources, activeDataSourceId, onOpen, onNewDataSource }: DatabaseTreeProps) {
  const account = useAppAuthStore((s) => s.activeAccountId) ?? '';
  const consoles = useDbConsoleStore((s) => s.consoles);
  const sessions = useDbSessionStore((s) => s.sessionsById);
  const childrenByNodeId = useDbExplorerStore((s) => s.childrenByNodeId);
  const expandedIds = useDbExplorerStore((s) => s.expandedIds);
  const loadingByNodeId = useDbExplorerStore((s) => s.loadingByNodeId);
  const errorByNodeId = useDbExplorerStore((s) => s.errorByNodeId);
  const searchQuery = useDbExplorerStore((s) => s.searchQuery);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ row: TreeRow; anchor: { top: number; left: number } } | null>(null);
  const [visibilityFor, setVisibilityFor] = useState<DataSource | null>(null);
  const [deleting, setDeleting] = useState<DataSource | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string; accountId: string } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const lastClick = useRef<{ id: string; at: number } | null>(null);
  const typed = useRef<{ text: string; timer: ReturnType<typeof setTimeout> | null }>({ text: '', timer: null });
  const connect = useConnectDataSource();
  const openSession = connect.connect;
  // The data sources this tree connected or tried to: the restore below leaves them to the user.
  const attempted = useRef<Set<string>>(new Set());
  const connectDs = useCallback(
    (ds: DataSource, reload: boolean) => {
      attempted.current.add(ds.id);
      return connectDataSource(ds, reload, openSession);
    },
    [openSession],
  );

  const rows = useMemo(
    () => flattenTree({ dataSources, consoles, childrenByNodeId, expandedIds, filter: searchQuery }),
    [dataSources, consoles, childrenByNodeId, expandedIds, searchQuery],
  );
  const focusedIndex = focusedId === null ? -1 : rows.findIndex((r) => r.id === focusedId);
  const focused = focusedIndex >= 0 ? rows[focusedIndex] : null;

  const virtualizer = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 12 });

  const focusRow = useCallback(
    (index: number) => {
      const row = rows[index];
      if (!row) return;
      setFocusedId(row.id);
      virtualizer.scrollToIndex(index);
    },
    [rows, virtualizer],
  );

  const toggle = useCallback(
    (row: TreeRow) => {
      const store = useDbExplorerStore.getState();
      if (row.type === 'dataSource') {
        if (row.expanded) store.setExpanded(account, row.id, false);
        else {
          store.setExpanded(account, row.id, true);
          void connectDs(row.ds, false);
        }
        return;
      }
      if (row.type === 'consoles') {
        store.toggleExpanded(account, row.id);
        return;
      }
      if (row.type !== 'node' || !row.node.hasChildren) return;
      store.toggleExpanded(account, row.id);
      if (!row.expanded && !store.childrenByNodeId[row.id]) void store.loadChildren(row.node);
    },
    [account, connectDs],
  );

  const activate = useCallback(
    (row: TreeRow) => {
      if (row.type === 'console') openSavedConsole(row.console);
      else if (row.type === 'node' && row.node.type === 'object' && row.node.objectRef) {
        const ref = row.node.objectRef;
        openObjectTab({ dsId: row.ds.id, database: row.node.database ?? '', schema: ref.schema, name: ref.name, kind: ref.kind });
      } else toggle(row);
    },
    [toggle],
  );

  const refresh = useCallback((row: TreeRow) => {
    if (row.type === 'dataSource') void refreshDataSource(row.ds);
    else if (row.type === 'node') void refreshNode(row.node);
  }, []);

  const openMenuAt = useCallback((row: TreeRow, e: MouseEvent) => {
    e.preventDefault();
    setFocusedId(row.id);
    if (e.type === 'contextmenu') setMenu({ row, anchor: { top: e.clientY, left: e.clientX } });
    else {
      const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
      setMenu({ row, anchor: { top: box.bottom, left: box.left } });
    }
  }, []);

  const handlers: ExplorerRowHandlers = useMemo(
    () => ({
      click: (row) => {
        const now = Date.now();
        const again = lastClick.current && lastClick.current.id === row.id && now - lastClick.current.at < DOUBLE_CLICK_MS;
        lastClick.current = again ? null : { id: row.id, at: now };
        setFocusedId(row.id);
        scroller.current?.focus({ preventScroll: true });
        if (again) activate(row);
      },
      toggle,
      openMenu: openMenuAt,
      openVisibility: (row) => setVisibilityFor(row.ds),
      retry: (row) => (row.type === 'dataSource' ? void connectDs(row.ds, true) : refresh(row)),
    }),
    [activate, toggle, openMenuAt, refresh, connectDs],
  );

  // The expanded ids kept across restarts open the tree again level by level:
  // data sources one after another (each may ask for a password), once each,
  // and nodes as soon as their parents' children are there.
  const queue = useRef<Promise<void>>(Promise.resolve());
  useEffect(() => {
    const store = useDbExplorerStore.getState();
    for (const ds of dataSources) {
      const id = dsNodeId(ds.id);
      if (attempted.current.has(ds.id) || !expandedIds.has(id) || childrenByNodeId[id] || loadingByNodeId[id] || errorByNodeId[id]) continue;
      attempted.current.add(ds.id);
      queue.current = queue.current.then(() => connectDataSource(ds, false, openSession)).catch(() => {});
    }
    for (const list of Object.values(childrenByNodeId)) {
      for (const node of list) {
        if (!node.hasChildren || !expandedIds.has(node.id) || childrenByNodeId[node.id] || loadingByNodeId[node.id] || errorByNodeId[node.id]) continue;
        void store.loadChildren(node);
      }
    }
  }, [dataSources, childrenByNodeId, expandedIds, loadingByNodeId, errorByNodeId, openSession]);

  const newConsoleFor = (row: TreeRow) => openNewConsole(row.ds, rowDatabase(row));

  const duplicate = async (ds: DataSource) => {
    try {
      const copy = await dbService.duplicate(ds.id, ds.accountId, `${ds.name} copy`);
      useDataSourceStore.getState().addDataSource(copy);
      onOpen(copy.id);
    } catch (err) {
      console.warn('Failed to duplicate data source:', err);
    }
  };

  const menuEntries = (row: TreeRow): MenuEntry[] => {
    switch (row.type) {
      case 'dataSource':
        return [
          {
            label: 'Connect',
            run: () => {
              useDbExplorerStore.getState().setExpanded(account, row.id, true);
              void connectDs(row.ds, true);
            },
          },
          { label: 'New console', run: () => newConsoleFor(row) },
          { label: 'Disconnect', run: () => void disconnectDataSource(row.ds) },
          { label: 'Refresh', run: () => refresh(row) },
          { label: 'Databases & schemas…', run: () => setVisibilityFor(row.ds) },
          { label: 'Properties… (F4)', run: () => onOpen(row.ds.id) },
          { label: 'Duplicate', run: () => void duplicate(row.ds) },
          { label: 'Delete', run: () => setDeleting(row.ds), danger: true },
        ];
      case 'consoles':
        return [{ label: 'New console', run: () => newConsoleFor(row) }];
      case 'console':
        return [
          { label: 'Open', run: () => openSavedConsole(row.console) },
          { label: 'Rename', run: () => setRenaming({ id: row.console.id, name: row.console.name, accountId: row.console.accountId }) },
          { label: 'Delete', run: () => void useDbConsoleStore.getState().remove(row.console.id, row.console.accountId).catch((err: unknown) => console.warn('Failed to delete console:', err)), danger: true },
        ];
    }
    const n = row.node;
    const refreshEntry = { label: 'Refresh', run: () => refresh(row) };
    switch (n.type) {
      case 'object': {
        const ref = n.objectRef;
        if (!ref || !isRelationKind(n.kind)) return [];
        const open = (view: string) => openObjectTab({ dsId: row.ds.id, database: n.database ?? '', schema: ref.schema, name: ref.name, kind: ref.kind }, true, view);
        return [
          { label: 'Open (Structure)', run: () => open('Structure') },
          { label: 'Show DDL', run: () => open('DDL') },
          { label: 'Copy name', run: () => void writeText(ref.name) },
          { label: 'Copy qualified name', run: () => void writeText(`${ref.schema}.${ref.name}`) },
          refreshEntry,
          { label: 'Show diagram', run: () => openDiagramTab({ dsId: row.ds.id, database: n.database ?? '', schema: ref.schema }, ref.oid) },
        ];
      }
      case 'schema':
        return [{ label: 'Show diagram', run: () => openDiagramTab({ dsId: row.ds.id, database: n.database ?? '', schema: n.schema ?? '' }) }, refreshEntry];
      case 'database':
        return [{ label: 'New console', run: () => newConsoleFor(row) }, refreshEntry, { label: 'Databases & schemas…', run: () => setVisibilityFor(row.ds) }];
      case 'group':
      case 'leafGroup':
        return [refreshEntry];
      default:
        return [];
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    const move = arrowMove(rows, focusedIndex, e.key);
    if (move) {
      e.preventDefault();
      if (move.kind === 'focus') focusRow(move.index);
      else toggle(rows[move.index]);
      return;
    }
    if (e.key.startsWith('Arrow')) return;
    if (e.key === 'Enter') {
      if (!focused) return;
      e.preventDefault();
      if (e.ctrlKey || e.metaKey) newConsoleFor(focused);
      else activate(focused);
      return;
    }
    if (e.key === 'F4' && focused?.type === 'dataSource') {
      e.preventDefault();
      onOpen(focused.ds.id);
      return;
    }
    if (e.key === 'F5') {
      e.preventDefault();
      if (focused) refresh(focused);
      return;
    }
    if (e.key === 'Delete' && focused?.type === 'dataSource') {
      e.preventDefault();
      setDeleting(focused.ds);
      return;
    }
    if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey) return;
    const t = typed.current;
    if (t.timer) clearTimeout(t.timer);
    t.text += e.key;
    t.timer = setTimeout(() => {
      t.text = '';
      t.timer = null;
    }, TYPE_AHEAD_MS);
    const hit = typeAheadMatch(rows, focusedIndex, t.text);
    if (hit >= 0) focusRow(hit);
  };

  useEffect(() => () => {
    if (typed.current.timer) clearTimeout(typed.current.timer);
  }, []);

  // A session whose opening failed stays in the store as closed, with its error: it is no session to colour by.
  const firstSession = (ds: DataSource) => Object.values(sessions).find((s) => s.dsId === ds.id && s.state !== 'closed');
  const dotColour = (ds: DataSource) => {
    const first = firstSession(ds);
    return ds.color || (first && STATE_DOT[first.state]) || 'var(--color-text-muted)';
  };

  const tool = (label: string, Icon: typeof RefreshCw, run: () => void, disabled = false) => (
    <Tooltip title={label}>
      <span>
        <IconButton size="small" aria-label={label} disabled={disabled} onClick={run} sx={{ p: '4px' }}>
          <Icon size={14} />
        </IconButton>
      </span>
    </Tooltip>
  );

  const entries = menu ? menuEntries(menu.row) : [];
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }}>
      <SidebarPanelHeader
        title="Databases"
        plusLabel="New data source"
        onPlus={onNewDataSource}
        extra={
          <Box sx={{ display: 'flex', alignItems: 'center' }} role="toolbar" aria-label="Explorer">
            {tool('Refresh', RefreshCw, () => focused && refresh(focused), !focused)}
            {tool('New console', SquarePlus, () => focused && newConsoleFor(focused), !focused)}
            {tool('Collapse all', ChevronsDownUp, () => useDbExplorerStore.getState().collapseAll(account), dataSources.length === 0)}
            {tool('Databases & schemas…', SlidersHorizontal, () => focused && setVisibilityFor(focused.ds), !focused)}
          </Box>
        }
      />
      <Box sx={{ px: 1, pb: 0.75 }}>
        <TextField
          size="small"
          fullWidth
          placeholder="Filter…"
          value={searchQuery}
          onChange={(e) => useDbExplorerStore.getState().setSearchQuery(e.target.value)}
          slotProps={{
            htmlInput: { 'aria-label': 'Filter', sx: { py: '4px', fontSize: 'var(--text-sm)' } },
            input: {
              startAdornment: (
                <InputAdornment position="start">
                  <Search size={13} color="var(--color-text-muted)" />
                </InputAdornment>
              ),
            },
          }}
        />
      </Box>
      {rows.length === 0 ? (
        <Typography sx={{ px: 1.5, py: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No data sources match &quot;{searchQuery}&quot;.</Typography>
      ) : (
        <Box
          ref={scroller}
          role="tree"
          aria-label="Database explorer"
          tabIndex={0}
          onKeyDown={onKeyDown}
          sx={{ flex: 1, minHeight: 0, overflow: 'auto', position: 'relative', outline: 'none', ...EXPLORER_ROW_STYLES }}
        >
          <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
            {virtualizer.getVirtualItems().map((v) => {
              const row = rows[v.index];
              if (!row) return null;
              return (
                <ExplorerRow
                  key={row.id}
                  row={row}
                  top={v.start}
                  focused={row.id === focusedId}
                  active={row.type === 'dataSource' && row.ds.id === activeDataSourceId}
                  loading={!!loadingByNodeId[row.id]}
                  error={errorByNodeId[row.id]}
                  dotColour={row.type === 'dataSource' ? dotColour(row.ds) : undefined}
                  dotConnecting={row.type === 'dataSource' && firstSession(row.ds)?.state === 'connecting'}
                  menuOpen={menu?.row.id === row.id}
                  on={handlers}
                />
              );
            })}
          </div>
        </Box>
      )}
      <Menu
        open={!!menu && entries.length > 0}
        onClose={() => setMenu(null)}
        anchorReference="anchorPosition"
        anchorPosition={menu?.anchor}
        slotProps={{ list: { dense: true } }}
      >
        {entries.map((entry) => (
          <MenuItem
            key={entry.label}
            onClick={() => {
              setMenu(null);
              entry.run();
            }}
            sx={{ fontSize: 'var(--text-sm)', ...(entry.danger ? { color: 'var(--color-status-error)' } : {}) }}
          >
            {entry.label}
          </MenuItem>
        ))}
      </Menu>
      <ConnectPrompts
        connect={connect}
        onSession={(dsId, sessionId) => {
          const ds = useDataSourceStore.getState().getDataSource(dsId);
          if (ds) void loadDataSource(ds, sessionId);
        }}
      />
      {visibilityFor && <DatabasesSchemasDialog ds={visibilityFor} onClose={() => setVisibilityFor(null)} />}
      <ConfirmDialog
        open={deleting !== null}
        title="Delete data source"
        message={
          <>
            Delete <b>{deleting?.name}</b>? This cannot be undone.
          </>
        }
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const ds = deleting;
          setDeleting(null);
          if (ds) void useDataSourceStore.getState().removeDataSource(ds.id);
        }}
      />
      <TextPromptDialog
        open={renaming !== null}
        title="Rename console"
        label="Name"
        initial={renaming?.name ?? ''}
        onCancel={() => setRenaming(null)}
        onSubmit={(name) => {
          const r = renaming;
          setRenaming(null);
          if (r) void useDbConsoleStore.getState().rename(r.id, r.accountId, name).catch((err: unknown) => console.warn('Failed to rename console:', err));
        }}
      />
    </Box>
  );
}
