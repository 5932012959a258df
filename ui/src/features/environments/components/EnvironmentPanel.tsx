import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { Box, Button, Checkbox, IconButton, InputBase, Tooltip, Typography } from '@mui/material';
import { Download, Eye, EyeOff, Save, Trash2 } from 'lucide-react';
import { newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTabSaveHandler, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore, type Environment, type UiEnvironmentVariable } from '@/stores/useEnvironmentStore';
import { downloadEnvironmentFile, updateEnvironment, type EnvironmentFile } from '../environmentService';
import { VariableInput } from '@/components/variables/VariableInput';
import { VirtualTable } from '@/components/VirtualTable';

// The editor of one environment. It works on its own copy of the rows and
// writes them only on "Save" (or the tab's save), so half-typed names never
// reach the store.

export const SECRET_MARK = '__secret__';

export function rowsOf(env: Environment | undefined): KeyValueRow[] {
  return Object.values(env?.variables ?? {}).map((v) =>
    newKeyValueRow({ key: v.key, value: v.value ?? '', enabled: v.enabled !== false, description: v.secret ? SECRET_MARK : '' }),
  );
}

const blank = (r: KeyValueRow) => r.key.trim() === '' && r.value.trim() === '';

/** The variables a save writes: blank keys dropped, a repeated key overriding the earlier row in its place. */
export function variablesOfRows(rows: KeyValueRow[]): Record<string, UiEnvironmentVariable> {
  const out: Record<string, UiEnvironmentVariable> = {};
  for (const r of rows) {
    const key = r.key.trim();
    if (!key) continue;
    out[key] = { key, value: r.value, secret: r.description === SECRET_MARK, enabled: r.enabled };
  }
  return out;
}

const sameVariable = (r: KeyValueRow, v: UiEnvironmentVariable) =>
  r.value === (v.value ?? '') && r.enabled === (v.enabled !== false) && (r.description === SECRET_MARK) === (v.secret === true);

/**
 * The stored variables changed while the editor was open (a variable added
 * from a reference's peek, a sync): take the change into the rows wherever
 * the user has not edited that variable, so the editor shows it and its next
 * save keeps it instead of writing the older rows back over it.
 */
export function mergeStoredChanges(
  rows: KeyValueRow[],
  before: Record<string, UiEnvironmentVariable>,
  after: Record<string, UiEnvironmentVariable>,
): KeyValueRow[] {
  const valueOf = (vars: Record<string, UiEnvironmentVariable>, key: string) => Object.values(vars).find((v) => v.key === key);
  let out = rows;
  for (const v of Object.values(after)) {
    const was = valueOf(before, v.key);
    const at = out.findIndex((r) => r.key.trim() === v.key);
    if (at < 0) {
      if (!was) out = [...out, ...rowsOf({ variables: { [v.key]: v } } as unknown as Environment)];
    } else if (was && sameVariable(out[at], was) && !sameVariable(out[at], v)) {
      const [fresh] = rowsOf({ variables: { [v.key]: v } } as unknown as Environment);
      out = out.map((r, j) => (j === at ? { ...fresh, id: r.id, key: r.key } : r));
    }
  }
  for (const was of Object.values(before)) {
    if (valueOf(after, was.key)) continue;
    out = out.filter((r) => r.key.trim() !== was.key || !sameVariable(r, was));
  }
  return out;
}

/** The editor's export: what is typed, secrets blanked, and no enabled flags. */
export function editorExportFile(name: string, rows: KeyValueRow[]): EnvironmentFile {
  const variables: Record<string, UiEnvironmentVariable> = {};
  for (const r of rows) {
    const key = r.key.trim();
    if (!key) continue;
    variables[key] = r.description === SECRET_MARK ? { key, value: '', secret: true } : { key, value: r.value, secret: false };
  }
  return { name, variables };
}

// A row's height: its check boxes (34 pixels, the tallest of its cells) and 2 between rows.
const ROW_HEIGHT = 36;
const head = { fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', color: 'var(--color-text-muted)' } as const;

// The editor's rows live in a store of its own: the table reads which rows
// there are and each row reads its own, so a key typed into a value draws
// that row's value and neither the table nor the other rows.
type Rows = StoreApi<{ rows: KeyValueRow[] }>;

// The rows by id, built once per list (each row of a window looks its own up on every key).
const indexed = new WeakMap<KeyValueRow[], Map<string, KeyValueRow>>();
function rowById(rows: KeyValueRow[], id: string): KeyValueRow | undefined {
  let byId = indexed.get(rows);
  if (!byId) {
    byId = new Map(rows.map((r) => [r.id, r]));
    indexed.set(rows, byId);
  }
  return byId.get(id);
}

/** The table's outline: the rows' ids in order, and whether the last is blank (then no empty row is added after it). */
const outlineOf = (rows: KeyValueRow[]) => rows.map((r) => r.id).join('\n') + (rows.length > 0 && blank(rows[rows.length - 1]) ? '\n' : '');

export function EnvironmentEditor({ tab }: TabPanelProps) {
  const id = typeof tab.meta?.environmentId === 'string' ? tab.meta.environmentId : null;
  const env = useEnvironmentStore((s) => s.environments.find((e) => e.id === id));
  const [store] = useState<Rows>(() => createStore(() => ({ rows: rowsOf(env) })));
  const setRows = useCallback((next: (rows: KeyValueRow[]) => KeyValueRow[]) => store.setState((s) => ({ rows: next(s.rows) })), [store]);
  const [name, setName] = useState(env?.name ?? '');
  const [revealed, setRevealed] = useState<Set<string>>(new Set());
  const builtFor = useRef(id);
  const pending = useRef(newKeyValueRow());
  const storedVars = env?.variables;
  const base = useRef(storedVars ?? {});

  // Another environment in the same tab: start again from the stored one.
  useEffect(() => {
    if (builtFor.current === id) return;
    builtFor.current = id;
    const e = useEnvironmentStore.getState().environments.find((x) => x.id === id);
    setRows(() => rowsOf(e));
    base.current = e?.variables ?? {};
    setName(e?.name ?? '');
    setRevealed(new Set());
  }, [id, setRows]);

  // Changes stored elsewhere while the editor is open reach its rows.
  useEffect(() => {
    if (!storedVars || storedVars === base.current) return;
    const before = base.current;
    base.current = storedVars;
    setRows((list) => mergeStoredChanges(list, before, storedVars));
  }, [storedVars, setRows]);

  // A rename from the sidebar reaches the name field.
  const storedName = env?.name;
  useEffect(() => {
    if (storedName !== undefined) setName(storedName);
  }, [storedName]);

  const state = useRef({ name });
  state.current = { name };
  const rowsNow = useCallback(() => store.getState().rows, [store]);

  useEffect(() => {
    if (!id) return;
    return registerTabSaveHandler(tab.id, () => saveEditor(id, tab.id, state.current.name, rowsNow()));
  }, [id, tab.id, rowsNow]);

  // Stable, so that a key typed in one row draws that row alone.
  // The empty row at the end carries the id its row will have once typed
  // into, so the field being typed in stays the same element (and keeps the
  // focus) as the row becomes real; the next empty row gets a fresh id.
  const patchRow = useCallback(
    (rowId: string, p: Partial<KeyValueRow>) => {
      if (rowId === pending.current.id) {
        pending.current = newKeyValueRow();
        const added = newKeyValueRow({ ...p, id: rowId });
        setRows((list) => [...list, added]);
        return;
      }
      setRows((list) => list.map((r) => (r.id === rowId ? { ...r, ...p } : r)));
    },
    [setRows],
  );
  const exportRows = useCallback(() => downloadEnvironmentFile(editorExportFile(state.current.name, rowsNow())), [rowsNow]);
  const save = useCallback(() => {
    if (id) void saveEditor(id, tab.id, state.current.name, rowsNow()).catch(() => {});
  }, [id, tab.id, rowsNow]);
  const deleteRow = useCallback((rowId: string) => setRows((list) => list.filter((x) => x.id !== rowId)), [setRows]);
  const reveal = useCallback((rowId: string, on: boolean) => {
    setRevealed((s) => {
      const n = new Set(s);
      if (on) n.add(rowId);
      else n.delete(rowId);
      return n;
    });
  }, []);

  const outline = useStore(store, (s) => outlineOf(s.rows));

  if (!env) {
    return (
      <Box sx={{ flex: 1, display: 'grid', placeItems: 'center', color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>
        Environment not found. It may have been deleted.
      </Box>
    );
  }

  // The ids of the rows shown, null for the empty row added after the last when that one is not blank.
  const ids: (string | null)[] = outline === '' ? [] : outline.split('\n');
  if (ids[ids.length - 1] === '') ids.pop();
  else ids.push(null);
  return (
    <Box
      data-testid="environment-editor"
      sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column', px: 3, py: 2, backgroundColor: 'var(--color-surface-1)' }}
    >
      <EditorHead name={name} onName={setName} onExport={exportRows} onSave={save} />
      <VirtualTable
        ariaLabel="Environment variables"
        count={ids.length}
        rowHeight={ROW_HEIGHT}
        columns="32px 32px minmax(160px, 1fr) minmax(200px, 1.6fr) 36px"
        columnGap={8}
        maxWidth={1000}
        header={HEADER}
        rowKey={(i) => ids[i] ?? pending.current.id}
        renderRow={(i) => {
          const rowId = ids[i] ?? pending.current.id;
          return (
            <VariableRow
              store={store}
              rowId={rowId}
              empty={ids[i] === null ? pending.current : undefined}
              real={ids[i] !== null}
              open={revealed.has(rowId)}
              onPatch={patchRow}
              onDelete={deleteRow}
              onReveal={reveal}
            />
          );
        }}
      />
    </Box>
  );
}

// The header row and the name, buttons and note above the table: a key typed
// into a row draws neither again.
const HEADER = (
  <>
    <span />
    <span />
    <Typography role="columnheader" sx={head}>
      VARIABLE
    </Typography>
    <Typography role="columnheader" sx={head}>
      VALUE
    </Typography>
    <span />
  </>
);

interface EditorHeadProps {
  name: string;
  onName: (name: string) => void;
  onExport: () => void;
  onSave: () => void;
}

const EditorHead = memo(function EditorHead({ name, onName, onExport, onSave }: EditorHeadProps) {
  return (
    <>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 0.5, maxWidth: 1000 }}>
        <InputBase
          value={name}
          placeholder="Environment name"
          onChange={(e) => onName(e.target.value)}
          inputProps={{ 'aria-label': 'Environment name' }}
          sx={{ flex: 1, fontSize: 'var(--text-lg, 16px)', fontWeight: 600, px: 1, py: 0.25, borderRadius: 'var(--radius-sm, 4px)', '&:hover, &.Mui-focused': { backgroundColor: 'var(--color-surface-0)' } }}
        />
        <Button size="small" variant="outlined" startIcon={<Download size={14} />} onClick={onExport}>
          Export
        </Button>
        <Button size="small" variant="contained" startIcon={<Save size={14} />} onClick={onSave}>
          Save
        </Button>
      </Box>
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', mb: 2, px: 1 }}>
        Secret variable values are masked and will NOT be included when exporting.
      </Typography>
    </>
  );
});

interface VariableRowProps {
  store: Rows;
  rowId: string;
  /** The empty row at the end, which the store holds only once it is typed into. */
  empty?: KeyValueRow;
  /** False for the empty row at the end. */
  real: boolean;
  open: boolean;
  onPatch: (rowId: string, p: Partial<KeyValueRow>) => void;
  onDelete: (rowId: string) => void;
  onReveal: (rowId: string, on: boolean) => void;
}

type Patch = (rowId: string, p: Partial<KeyValueRow>) => void;

const NO_ROW = newKeyValueRow();

// Each cell draws again only when what it shows changes: a key typed into a
// value draws that value's cell, not the row's check boxes, name and buttons.
const VariableRow = memo(function VariableRow({ store, rowId, empty, real, open, onPatch, onDelete, onReveal }: VariableRowProps) {
  const row = useStore(store, (s) => rowById(s.rows, rowId)) ?? empty ?? NO_ROW;
  const secret = row.description === SECRET_MARK;
  return (
    <>
      <FlagCell rowId={row.id} checked={row.enabled} label="Enabled" onChange={onPatch} />
      <FlagCell rowId={row.id} checked={secret} label="Mark as secret" onChange={onPatch} />
      <NameCell rowId={row.id} name={row.key} onPatch={onPatch} />
      <ValueCell rowId={row.id} value={row.value} masked={secret && !open} secret={secret} onPatch={onPatch} onReveal={onReveal} />
      <DeleteCell rowId={row.id} shown={real && !blank(row)} onDelete={onDelete} />
    </>
  );
});

const FlagCell = memo(function FlagCell({ rowId, checked, label, onChange }: { rowId: string; checked: boolean; label: 'Enabled' | 'Mark as secret'; onChange: Patch }) {
  return (
    <Checkbox
      size="small"
      checked={checked}
      onChange={(e) => onChange(rowId, label === 'Enabled' ? { enabled: e.target.checked } : { description: e.target.checked ? SECRET_MARK : '' })}
      slotProps={{ input: { 'aria-label': label, title: label } as object }}
    />
  );
});

const NAME_INPUT = { 'aria-label': 'Variable name', spellCheck: false };

const NameCell = memo(function NameCell({ rowId, name, onPatch }: { rowId: string; name: string; onPatch: Patch }) {
  return <InputBase value={name} placeholder="VARIABLE_NAME" onChange={(e) => onPatch(rowId, { key: e.target.value })} inputProps={NAME_INPUT} sx={cell} />;
});

interface ValueCellProps {
  rowId: string;
  value: string;
  /** A secret's value, hidden until revealed. */
  masked: boolean;
  secret: boolean;
  onPatch: Patch;
  onReveal: (rowId: string, on: boolean) => void;
}

const ValueCell = memo(function ValueCell({ rowId, value, masked, secret, onPatch, onReveal }: ValueCellProps) {
  const onValue = useCallback((e: { target: { value: string } }) => onPatch(rowId, { value: e.target.value }), [onPatch, rowId]);
  if (masked)
    return (
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
        <InputBase type="password" value={value} onChange={onValue} inputProps={{ 'aria-label': 'Variable value' }} sx={{ ...cell, flex: 1 }} />
        <Tooltip title="Reveal">
          <IconButton size="small" aria-label="Reveal" onClick={() => onReveal(rowId, true)}>
            <Eye size={14} />
          </IconButton>
        </Tooltip>
      </Box>
    );
  return (
    <div style={VALUE_BOX}>
      <VariableInput value={value} onChange={onValue} placeholder="value" size="small" bordered fullWidth enableVariableSuggestions ariaLabel="Variable value" />
      {secret ? <HideButton rowId={rowId} onReveal={onReveal} /> : null}
    </div>
  );
});

// A plain box: one with `sx` works out its styles again on every key.
const VALUE_BOX = { display: 'flex', alignItems: 'center', gap: 4, minWidth: 0 } as const;

const HideButton = memo(function HideButton({ rowId, onReveal }: { rowId: string; onReveal: (rowId: string, on: boolean) => void }) {
  return (
    <Tooltip title="Hide">
      <IconButton size="small" aria-label="Hide" onClick={() => onReveal(rowId, false)}>
        <EyeOff size={14} />
      </IconButton>
    </Tooltip>
  );
});

const DeleteCell = memo(function DeleteCell({ rowId, shown, onDelete }: { rowId: string; shown: boolean; onDelete: (rowId: string) => void }) {
  if (!shown) return <span />;
  return (
    <IconButton size="small" aria-label="Delete variable" onClick={() => onDelete(rowId)}>
      <Trash2 size={14} />
    </IconButton>
  );
});

const cell = {
  height: 30,
  px: 1,
  fontFamily: 'var(--font-mono, monospace)',
  fontSize: 'var(--text-sm)',
  border: '1px solid var(--color-border)',
  borderRadius: 'var(--radius-sm, 4px)',
  backgroundColor: 'var(--color-surface-0)',
  '&.Mui-focused': { borderColor: 'var(--color-primary)' },
} as const;

async function saveEditor(envId: string, tabId: string, nameField: string, rows: KeyValueRow[]): Promise<void> {
  const name = nameField.trim() || 'Unnamed';
  await updateEnvironment(envId, { name, variables: variablesOfRows(rows) });
  useRequestTabsStore.getState().updateTab(tabId, { name });
  useRequestTabsStore.getState().clearTabDirty(tabId);
}

/** The panel of tabs of kind "environment". */
export const EnvironmentPanel = EnvironmentEditor;
