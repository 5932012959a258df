// The Databases list of the sidebar: the account's data sources by folder,
// each with its saved consoles, a new data source from the header, and each
// source's menu (new console, properties, duplicate, delete).
import { useMemo, useState } from 'react';
import { Box, Button, IconButton, Menu, MenuItem, Typography } from '@mui/material';
import { ChevronDown, ChevronRight, MoreHorizontal, SquareTerminal } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { SidebarEmptyText, SidebarPanelHeader } from '@/components/SidebarSection';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useAppAuthStore } from '@/features/accounts';
import { dbService } from '../service/dbService';
import type { DataSource, DbConsole } from '../service/types';
import { useDbSessionStore } from '../service/useDbSessionStore';
import { newDataSource } from '../stores/newDataSource';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { useDbConsoleStore } from '../stores/useDbConsoleStore';
import { DataSourceEditorDialog } from '../editor/DataSourceEditorDialog';

const STATE_DOT: Record<string, string> = {
  ready: 'var(--color-status-success)',
  busy: 'var(--color-status-success)',
  connecting: 'var(--color-status-warning)',
  broken: 'var(--color-status-error)',
};

/** Opens a new console on a data source (its configured database unless another is named). */
export function openNewConsole(ds: DataSource, database?: string) {
  const tabs = useRequestTabsStore.getState();
  tabs.openTab({ kind: 'db-console', name: 'New Console', meta: { dsId: ds.id, database: database ?? (ds.config.database as string) ?? '' } });
}

/** Opens a saved console, or the tab that already shows it. */
export function openSavedConsole(c: DbConsole) {
  const tabs = useRequestTabsStore.getState();
  const open = tabs.tabs.find((t) => t.kind === 'db-console' && t.meta?.consoleId === c.id);
  if (open) {
    tabs.setActiveTab(open.id);
    return;
  }
  tabs.openTab({ kind: 'db-console', name: c.name, meta: { dsId: c.dsId, database: c.database ?? '', consoleId: c.id, searchPath: c.searchPath ?? undefined } });
}

export function DatabaseSidebar() {
  const dataSources = useDataSourceStore((s) => s.dataSources);
  const consoles = useDbConsoleStore((s) => s.consoles);
  const sessions = useDbSessionStore((s) => s.sessionsById);
  const account = useAppAuthStore((s) => s.activeAccountId) ?? '';
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [editing, setEditing] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ el: HTMLElement; ds: DataSource } | null>(null);
  const [deleting, setDeleting] = useState<DataSource | null>(null);

  const byFolder = useMemo(() => {
    const groups = new Map<string, DataSource[]>();
    for (const ds of dataSources) groups.set(ds.folder, [...(groups.get(ds.folder) ?? []), ds]);
    return [...groups.entries()];
  }, [dataSources]);

  const addNew = () => {
    const ds = newDataSource(account, useDataSourceStore.getState().dataSources.length);
    useDataSourceStore.getState().addDataSource(ds);
    setEditing(ds.id);
  };
  const duplicate = async (ds: DataSource) => {
    try {
      const copy = await dbService.duplicate(ds.id, ds.accountId, `${ds.name} copy`);
      useDataSourceStore.getState().addDataSource(copy);
      setEditing(copy.id);
    } catch (err) {
      console.warn('Failed to duplicate data source:', err);
    }
  };
  const dot = (ds: DataSource) => {
    if (ds.color) return ds.color;
    const s = Object.values(sessions).find((x) => x.dsId === ds.id);
    return (s && STATE_DOT[s.state]) ?? 'var(--color-text-muted)';
  };
  const row = (depth: number) => ({
    height: 22,
    display: 'flex',
    alignItems: 'center',
    gap: 0.75,
    pl: `${8 + depth * 12}px`,
    pr: 0.5,
    cursor: 'pointer',
    fontSize: 'var(--text-sm)',
    '&:hover': { bgcolor: 'var(--color-hover)' },
    '&:hover .row-menu': { opacity: 1 },
  });

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }} data-testid="database-sidebar">
      <SidebarPanelHeader title="Databases" plusLabel="New data source" onPlus={addNew} />
      {dataSources.length === 0 ? (
        <SidebarEmptyText text="No data sources yet. Use the + above." />
      ) : (
        <Box sx={{ flex: 1, overflow: 'auto' }} role="tree" aria-label="Data sources">
          {byFolder.map(([folder, list]) => (
            <Box key={folder}>
              {folder && <Typography sx={{ px: 1.5, pt: 1, fontSize: 10, textTransform: 'uppercase', color: 'var(--color-text-muted)', letterSpacing: 0.4 }}>{folder}</Typography>}
              {list.map((ds) => {
                const open = expanded[ds.id] === true;
                const own = consoles.filter((c) => c.dsId === ds.id).sort((a, b) => a.name.localeCompare(b.name));
                return (
                  <Box key={ds.id}>
                    <Box role="treeitem" aria-expanded={open} aria-label={ds.name} sx={row(0)} onClick={() => setExpanded((e) => ({ ...e, [ds.id]: !open }))} onDoubleClick={() => setEditing(ds.id)}>
                      {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                      <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: dot(ds), flexShrink: 0 }} />
                      <Typography noWrap sx={{ flex: 1, fontSize: 'inherit' }}>
                        {ds.name}
                      </Typography>
                      <IconButton
                        className="row-menu"
                        size="small"
                        aria-label={`${ds.name} menu`}
                        sx={{ opacity: 0, p: 0.25 }}
                        onClick={(e) => {
                          e.stopPropagation();
                          setMenu({ el: e.currentTarget, ds });
                        }}
                      >
                        <MoreHorizontal size={13} />
                      </IconButton>
                    </Box>
                    {open && (
                      <>
                        <Box sx={{ ...row(1), color: 'var(--color-text-muted)' }} role="treeitem" aria-label="Consoles">
                          <SquareTerminal size={12} />
                          <Typography sx={{ flex: 1, fontSize: 'inherit' }}>Consoles</Typography>
                          <Button size="small" sx={{ minWidth: 0, py: 0, fontSize: 'var(--text-xs)' }} onClick={() => openNewConsole(ds)}>
                            New console
                          </Button>
                        </Box>
                        {own.map((c) => (
                          <Box key={c.id} role="treeitem" aria-label={c.name} sx={row(2)} onClick={() => openSavedConsole(c)}>
                            <Typography noWrap sx={{ fontSize: 'inherit' }}>
                              {c.name}
                            </Typography>
                          </Box>
                        ))}
                      </>
                    )}
                  </Box>
                );
              })}
            </Box>
          ))}
        </Box>
      )}
      <Menu open={!!menu} anchorEl={menu?.el} onClose={() => setMenu(null)}>
        {menu && [
          <MenuItem key="console" onClick={() => (openNewConsole(menu.ds), setMenu(null))}>
            New console
          </MenuItem>,
          <MenuItem key="props" onClick={() => (setEditing(menu.ds.id), setMenu(null))}>
            Properties… (F4)
          </MenuItem>,
          <MenuItem key="dup" onClick={() => (void duplicate(menu.ds), setMenu(null))}>
            Duplicate
          </MenuItem>,
          <MenuItem key="del" onClick={() => (setDeleting(menu.ds), setMenu(null))} sx={{ color: 'var(--color-status-error)' }}>
            Delete
          </MenuItem>,
        ]}
      </Menu>
      <DataSourceEditorDialog open={editing !== null} dsId={editing} onClose={() => setEditing(null)} />
      {deleting && (
        <AppDialog
          open
          onClose={() => setDeleting(null)}
          title="Delete data source"
          width="xs"
          footer={
            <>
              <Button onClick={() => setDeleting(null)}>Cancel</Button>
              <Button
                color="error"
                variant="contained"
                onClick={() => {
                  const ds = deleting;
                  setDeleting(null);
                  void useDataSourceStore.getState().removeDataSource(ds.id);
                }}
              >
                Delete
              </Button>
            </>
          }
        >
          <Typography variant="body2">
            Delete <b>{deleting.name}</b>? This cannot be undone.
          </Typography>
        </AppDialog>
      )}
    </Box>
  );
}
