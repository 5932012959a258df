// "Databases & schemas": which databases of a data source the tree shows,
// and which schemas of each; saved into the data source's settings. The
// chooser itself is also the data-source editor's "Schemas" tab.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, Checkbox, CircularProgress, FormControlLabel, IconButton, Link, TextField, Typography } from '@mui/material';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { configuredDatabase, dbService, openEditorSession, useDataSourceStore, type DataSource, type DataSourceConfig, type PromptSecrets, type SchemaInfo, type SchemasEditorProps, type VisibilitySettings } from '@/features/database';
import { visibilityOf } from '../model/children';
import { connectionEdited, draftSettings, initialDraft, isSchemaChecked, listedSchemas, withDatabase, withSchema, type VisibilityDraft } from '../model/visibilityDraft';
import { dsNodeId } from '../model/nodes';
import { ensureSession, knownSession, loadDataSource } from '../explorerActions';
import { useDbExplorerStore } from '../useDbExplorerStore';

type Loaded<T> = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; value: T };

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

const small = { fontSize: 'var(--text-sm)' } as const;
const linkSx = { fontSize: 'var(--text-xs)', cursor: 'pointer' } as const;

/**
 * The sessions the chooser lists through: the data source's shared explorer
 * sessions, or, when the connection settings being edited differ from the
 * saved ones, sessions of its own on the edited settings, closed when the
 * chooser goes.
 */
function useChooserSessions(ds: DataSource, config: DataSourceConfig, secrets: PromptSecrets | null) {
  const [edited] = useState(() => (connectionEdited(ds.config, config) ? { ...ds, config: { ...config } } : null));
  const [typedSecrets] = useState(secrets);
  const own = useRef(new Map<string, Promise<string>>());
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    const opened = own.current;
    return () => {
      gone.current = true;
      for (const p of opened.values()) void p.then((id) => dbService.sessionClose(id, ds.accountId)).catch(() => undefined);
      opened.clear();
    };
  }, [ds.accountId]);
  const target = edited ?? ds;
  const sessionFor = useCallback(
    (database: string): Promise<string> => {
      if (!edited) return ensureSession(ds, database);
      const known = own.current.get(database);
      if (known) return known;
      const opening = openEditorSession({ accountId: ds.accountId, dsId: ds.id, database: database || null, config: edited.config, promptSecrets: typedSecrets }).then((info) => {
          // The chooser closed while the session opened: nothing uses it.
          if (gone.current) void dbService.sessionClose(info.sessionId, ds.accountId).catch(() => undefined);
          return info.sessionId;
        });
      own.current.set(database, opening);
      opening.catch(() => own.current.delete(database));
      return opening;
    },
    [ds, edited, typedSecrets],
  );
  return { target, sessionFor };
}

/** The chooser of databases and schemas, over the data source's explorer sessions. */
export function VisibilityEditor({ ds, config, secrets = null, onChange }: SchemasEditorProps) {
  const { target, sessionFor } = useChooserSessions(ds, config, secrets);
  const [databases, setDatabases] = useState<Loaded<string[]>>({ state: 'loading' });
  const [draft, setDraftState] = useState<VisibilityDraft | null>(null);
  const [filter, setFilter] = useState('');
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [schemas, setSchemas] = useState<Record<string, Loaded<SchemaInfo[]>>>({});
  const [start] = useState(() => visibilityOf({ ...ds, config }));
  // The draft starts once, from the first listing; a retry keeps the choices made.
  const started = useRef(false);

  const loadDatabases = useCallback(async () => {
    setDatabases({ state: 'loading' });
    try {
      const sessionId = await sessionFor(configuredDatabase(target));
      const names = await dbService.listDatabases(sessionId, ds.accountId);
      setDatabases({ state: 'ready', value: names });
      if (!started.current) {
        started.current = true;
        const first = initialDraft(names, start, configuredDatabase(target));
        setDraftState(first);
        onChange(draftSettings(first, names), true);
      }
    } catch (err) {
      setDatabases({ state: 'failed', error: errorText(err) });
    }
    // onChange is the owner's; a new one does not list the databases again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ds, target, sessionFor, start]);

  useEffect(() => {
    void loadDatabases();
  }, [loadDatabases]);

  const loadSchemas = useCallback(
    async (database: string) => {
      setSchemas((s) => ({ ...s, [database]: { state: 'loading' } }));
      try {
        const sessionId = await sessionFor(database);
        const list = await dbService.listSchemas(sessionId, ds.accountId);
        setSchemas((s) => ({ ...s, [database]: { state: 'ready', value: list } }));
      } catch (err) {
        setSchemas((s) => ({ ...s, [database]: { state: 'failed', error: errorText(err) } }));
      }
    },
    [ds, sessionFor],
  );

  const names = useMemo(() => (databases.state === 'ready' ? databases.value : []), [databases]);
  const shown = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    return names.filter((n) => n.toLowerCase().includes(needle));
  }, [names, filter]);

  const expand = (database: string) => {
    const next = new Set(open);
    if (next.has(database)) next.delete(database);
    else {
      next.add(database);
      if (!schemas[database]) void loadSchemas(database);
    }
    setOpen(next);
  };

  const body = () => {
    if (databases.state === 'loading') {
      return (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 2 }}>
          <CircularProgress size={14} />
          <Typography sx={small}>Loading databases…</Typography>
        </Box>
      );
    }
    if (databases.state === 'failed') {
      return (
        <Box sx={{ py: 1 }}>
          <Typography sx={{ ...small, color: 'var(--color-status-error)', mb: 1 }}>{databases.error}</Typography>
          <Button size="small" variant="outlined" onClick={() => void loadDatabases()}>
            Retry
          </Button>
        </Box>
      );
    }
    if (!draft) return null;
    const set = (patch: Partial<VisibilityDraft>) => {
      const next = { ...draft, ...patch };
      setDraftState(next);
      onChange(draftSettings(next, names));
    };
    return (
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
        <TextField size="small" placeholder="Filter databases…" value={filter} onChange={(e) => setFilter(e.target.value)} slotProps={{ htmlInput: { 'aria-label': 'Filter databases' } }} />
        <FormControlLabel
          control={<Checkbox size="small" checked={draft.allDatabases} onChange={(e) => set({ allDatabases: e.target.checked })} />}
          label={<Typography sx={small}>All databases</Typography>}
        />
        <FormControlLabel
          control={<Checkbox size="small" checked={draft.showSystemSchemas} onChange={(e) => set({ showSystemSchemas: e.target.checked })} />}
          label={<Typography sx={small}>Show system schemas (pg_catalog, information_schema, pg_toast)</Typography>}
        />
        {!draft.allDatabases && (
          <Box sx={{ display: 'flex', gap: 1.5 }}>
            <Link component="button" type="button" sx={linkSx} onClick={() => set({ checked: [...new Set([...draft.checked, ...shown])] })}>
              Select all
            </Link>
            <Link component="button" type="button" sx={linkSx} onClick={() => set({ checked: draft.checked.filter((d) => !shown.includes(d)) })}>
              Select none
            </Link>
          </Box>
        )}
        <Box
          sx={{ maxHeight: 320, overflow: 'auto', border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', py: 0.5, ...(draft.allDatabases ? { opacity: 0.5, pointerEvents: 'none' } : {}) }}
          aria-disabled={draft.allDatabases || undefined}
          ref={(el: HTMLElement | null) => el?.toggleAttribute('inert', draft.allDatabases)}
          role="group"
          aria-label="Databases"
        >
          {shown.length === 0 && <Typography sx={{ ...small, px: 1.5, py: 1, color: 'var(--color-text-muted)' }}>No databases match &quot;{filter}&quot;.</Typography>}
          {shown.map((db) => {
            const isOpen = open.has(db);
            const loaded = schemas[db];
            const restriction = draft.schemas[db];
            return (
              <Box key={db}>
                <Box sx={{ display: 'flex', alignItems: 'center', px: 0.5 }}>
                  <IconButton size="small" aria-label={isOpen ? `Collapse ${db}` : `Expand ${db}`} onClick={() => expand(db)} sx={{ p: '2px' }}>
                    {isOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                  </IconButton>
                  <FormControlLabel
                    sx={{ m: 0 }}
                    control={
                      <Checkbox
                        size="small"
                        sx={{ p: '4px' }}
                        checked={draft.checked.includes(db)}
                        onChange={(e) => {
                          set(withDatabase(draft, db, e.target.checked));
                          if (e.target.checked && !schemas[db]) void loadSchemas(db);
                        }}
                      />
                    }
                    label={<Typography sx={small}>{db}</Typography>}
                  />
                </Box>
                {isOpen && (
                  <Box sx={{ pl: 5, pb: 0.5 }}>
                    {(!loaded || loaded.state === 'loading') && <CircularProgress size={12} aria-label={`Loading schemas of ${db}`} />}
                    {loaded?.state === 'failed' && (
                      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                        <Typography sx={{ ...small, color: 'var(--color-status-error)' }}>{loaded.error}</Typography>
                        <Button size="small" onClick={() => void loadSchemas(db)}>
                          Retry
                        </Button>
                      </Box>
                    )}
                    {loaded?.state === 'ready' &&
                      (() => {
                        const listed = listedSchemas(loaded.value, draft.showSystemSchemas);
                        const names = listed.map((s) => s.name);
                        const setRestriction = (r: string[] | null) => set({ schemas: { ...draft.schemas, [db]: r } });
                        return (
                          <>
                            <Box sx={{ display: 'flex', gap: 1.5, py: 0.25 }}>
                              <Link component="button" type="button" sx={linkSx} onClick={() => setRestriction(null)}>
                                All schemas
                              </Link>
                              <Link component="button" type="button" sx={linkSx} onClick={() => setRestriction([])}>
                                None
                              </Link>
                            </Box>
                            {listed.map((s) => (
                              <FormControlLabel
                                key={s.name}
                                sx={{ display: 'flex', m: 0 }}
                                control={
                                  <Checkbox
                                    size="small"
                                    sx={{ p: '3px' }}
                                    checked={isSchemaChecked(restriction, s.name)}
                                    onChange={(e) => setRestriction(withSchema(restriction, names, s.name, e.target.checked))}
                                  />
                                }
                                label={<Typography sx={small}>{s.isSystem ? `${s.name} (system)` : s.name}</Typography>}
                              />
                            ))}
                          </>
                        );
                      })()}
                  </Box>
                )}
              </Box>
            );
          })}
        </Box>
      </Box>
    );
  };

  return body();
}

export function DatabasesSchemasDialog({ ds, onClose }: { ds: DataSource; onClose: () => void }) {
  const [settings, setSettings] = useState<VisibilitySettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const save = async () => {
    if (!settings) return;
    setSaving(true);
    setSaveError(null);
    try {
      await useDataSourceStore.getState().updateDataSource(ds.id, { config: { ...ds.config, ...settings } });
    } catch (err) {
      // Not saved: the dialog stays with the choices made.
      setSaveError(errorText(err));
      setSaving(false);
      return;
    }
    showSavedVisibility(ds.id);
    setSaving(false);
    onClose();
  };

  return (
    <AppDialog
      open
      onClose={onClose}
      title="Databases & schemas"
      width="sm"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="contained" disabled={!settings || saving} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <VisibilityEditor ds={ds} config={ds.config} onChange={setSettings} />
      {saveError && (
        <Typography sx={{ ...small, mt: 1, color: 'var(--color-status-error)' }} role="alert">
          {saveError}
        </Typography>
      )}
    </AppDialog>
  );
}

/** After new settings were saved: the data source's caches go and its open row loads again. */
export function showSavedVisibility(dsId: string): void {
  const store = useDbExplorerStore.getState();
  store.invalidateDataSource(dsId);
  const fresh = useDataSourceStore.getState().getDataSource(dsId);
  const sessionId = fresh && knownSession(fresh);
  if (fresh && store.expandedIds.has(dsNodeId(dsId)) && sessionId) void loadDataSource(fresh, sessionId);
}
