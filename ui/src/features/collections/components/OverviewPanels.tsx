import { memo, useCallback, useRef, useState } from 'react';
import { Box, Button, Checkbox, IconButton, InputBase, ToggleButton, ToggleButtonGroup, Typography } from '@mui/material';
import { Eye, EyeOff, Plus, Trash2 } from 'lucide-react';
import { CodeEditor, type EditorCompletion } from '@/components/codeEditor';
import { MarkdownView } from '@/components/MarkdownView';
import { SettingsFields } from '@/components/settings/SettingsFields';
import { SubTabs } from '@/components/SubTabs';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { VariableInput } from '@/components/variables/VariableInput';
import { VirtualTable, type VirtualTableHandle } from '@/components/VirtualTable';
import { DYNAMIC_VARIABLES, resolveVariables } from '@/services/variables/engine';
import { SETTINGS_BY_KIND, resolveSettings, settingsFor } from '@/services/send';
import { getTabKind } from '@/stores/tabKinds/registry';
import { useUiStore, type CollectionPanelState } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { convertPmPaste } from '@/features/scripts';
import type { CollectionNode, ItemVariable } from '../model/itemData';
import { folderContext, overviewCompletion, overviewVariableMap, scriptOf, withScript, type ScriptType } from '../model/overview';
import { useCollectionStore } from '../useCollectionStore';

// The sub-tabs of a folder's page. Each reads the node from the tree and
// writes its edits back with updateNode.

const update = (id: string, changes: Partial<CollectionNode>) => useCollectionStore.getState().updateNode(id, changes);
const usePanelState = <K extends keyof CollectionPanelState>(id: string, key: K, fallback: CollectionPanelState[K]) =>
  (useUiStore((s) => s.collectionPanelByNodeId[id]?.[key]) as CollectionPanelState[K] | undefined) ?? fallback;
const setPanelState = (id: string, patch: Partial<CollectionPanelState>) => useUiStore.getState().setCollectionPanelState(id, patch);

/** The node with what its overview text can name: its own live values and its collection's variables. */
function useFolderContext(nodeId: string) {
  const nodes = useCollectionStore((s) => s.nodes);
  return folderContext(nodes, nodeId);
}

const MODES = [
  { value: 'edit', label: 'Edit' },
  { value: 'preview', label: 'Preview' },
  { value: 'split', label: 'Edit and preview' },
] as const;

const DYNAMIC = DYNAMIC_VARIABLES.map((d) => ({ name: d.name, description: d.description }));

export function OverviewText({ nodeId }: { nodeId: string }) {
  const context = useFolderContext(nodeId);
  const stored = usePanelState(nodeId, 'overviewViewMode', 'preview');
  const mode = MODES.some((m) => m.value === stored) ? stored : 'preview';
  if (!context) return null;
  const { node, folder, rootVariables } = context;
  const text = node.description ?? '';
  const completion = {
    triggerCharacters: ['{', '$'],
    provide: (value: string, offset: number): EditorCompletion | null => {
      const found = overviewCompletion(value, offset, folder, rootVariables, DYNAMIC);
      if (!found) return null;
      return { from: found.from, to: found.to, items: found.items.map((i) => ({ label: `{{${i.name}}}`, insertText: `${i.name}}}`, detail: i.description })) };
    },
  };
  const editor = (
    <CodeEditor
      value={text}
      language="markdown"
      options={{ lineNumbers: 'on', wordWrap: 'on' }}
      onChange={(description) => update(nodeId, { description })}
      completion={completion}
      minHeight={240}
      ariaLabel="Description"
    />
  );
  const preview = <MarkdownView text={resolveVariables(text, overviewVariableMap(rootVariables, folder))} emptyText="No content." />;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <ToggleButtonGroup
        size="small"
        exclusive
        value={mode}
        onChange={(_e, v) => v && setPanelState(nodeId, { overviewViewMode: v })}
        aria-label="Overview mode"
        sx={{ alignSelf: 'flex-start' }}
      >
        {MODES.map((m) => (
          <ToggleButton key={m.value} value={m.value} sx={{ py: 0.25, px: 1.25, fontSize: 12, textTransform: 'none' }}>
            {m.label}
          </ToggleButton>
        ))}
      </ToggleButtonGroup>
      <Box
        sx={{
          flex: 1,
          minHeight: 240,
          display: 'flex',
          border: '1px solid var(--color-border)',
          borderRadius: 'var(--radius-sm)',
          overflow: 'hidden',
          backgroundColor: 'var(--color-surface-0)',
        }}
      >
        {mode !== 'preview' ? (
          <Box sx={{ flex: 1, minWidth: 0, display: 'flex', borderRight: mode === 'split' ? '1px solid var(--color-border)' : 'none' }}>{editor}</Box>
        ) : null}
        {mode !== 'edit' ? (
          <Box data-testid="overview-preview" sx={{ flex: 1, minWidth: 0, overflow: 'auto' }}>
            {preview}
          </Box>
        ) : null}
      </Box>
    </Box>
  );
}

const head = { fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', color: 'var(--color-text-muted)' } as const;
// A row's height: its check boxes (34 pixels, the tallest of its cells) and 4 between rows.
const ROW_HEIGHT = 38;
const cell = {
  height: 30,
  px: 1,
  fontFamily: 'var(--font-mono, monospace)',
  fontSize: 'var(--text-sm)',
  border: '1px solid var(--color-control-border)',
  borderRadius: 'var(--radius-sm, 4px)',
  backgroundColor: 'var(--color-input-bg, var(--color-surface-0))',
  '&.Mui-focused': { borderColor: 'var(--color-primary)' },
} as const;

const NO_VARIABLES: Partial<ItemVariable>[] = [];
const NO_VARIABLE: Partial<ItemVariable> = {};

export function VariablesPanel({ nodeId }: { nodeId: string }) {
  // The number of rows alone: each row reads its own variable, so a key typed
  // in one row draws that row and not the table.
  const count = useCollectionStore((s) => s.getNode(nodeId)?.variables?.length ?? 0);
  // Reveal state is per row position and is not stored.
  const [revealed, setRevealed] = useState<Set<number>>(new Set());
  // The handlers read the rows from the store, so they stay the same; rows keep their objects unless changed.
  const rowsNow = useCallback(() => useCollectionStore.getState().getNode(nodeId)?.variables ?? NO_VARIABLES, [nodeId]);
  const setRows = useCallback(
    (next: Partial<ItemVariable>[]) => update(nodeId, { variables: next.map((v, i) => (v.sortOrder === i ? v : { ...v, sortOrder: i })) }),
    [nodeId],
  );
  const patch = useCallback((i: number, p: Partial<ItemVariable>) => setRows(rowsNow().map((r, j) => (j === i ? { ...r, ...p } : r))), [setRows, rowsNow]);
  const remove = useCallback(
    (i: number) => {
      setRevealed(new Set());
      setRows(rowsNow().filter((_r, j) => j !== i));
    },
    [setRows, rowsNow],
  );
  // The new row is the last: it may be below the rows drawn.
  const table = useRef<VirtualTableHandle>(null);
  const add = useCallback(() => {
    setRows([...rowsNow(), { key: '', value: '', enabled: true }]);
    table.current?.revealRow(rowsNow().length - 1);
  }, [setRows, rowsNow]);
  const toggleReveal = useCallback(
    (i: number) =>
      setRevealed((s) => {
        const n = new Set(s);
        if (n.has(i)) n.delete(i);
        else n.add(i);
        return n;
      }),
    [],
  );
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1.5, maxWidth: 1100 }}>
      <VariablesHead onAdd={add} />
      {count === 0 ? (
        <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)', py: 1 }}>
          No variables. Add key-value pairs to use in requests (e.g.{' '}
          <Box component="code" sx={{ fontFamily: 'var(--font-mono, monospace)', color: 'var(--color-text-primary)' }}>
            {'{{baseUrl}}'}
          </Box>
          ).
        </Typography>
      ) : (
        <VirtualTable
          handle={table}
          ariaLabel="Collection variables"
          count={count}
          rowHeight={ROW_HEIGHT}
          columns="32px minmax(140px, 1fr) minmax(180px, 1.4fr) 32px 32px minmax(140px, 1fr) 32px"
          columnGap={8}
          header={VARIABLES_HEADER}
          rowKey={(i) => i}
          renderRow={(i) => (
            <CollectionVariableRow index={i} open={revealed.has(i)} collectionId={nodeId} onPatch={patch} onRemove={remove} onToggleReveal={toggleReveal} />
          )}
        />
      )}
    </Box>
  );
}

// The header row and the title above the table: a key typed into a row draws neither again.
const VARIABLES_HEADER = (
  <>
    <span />
    <Typography role="columnheader" sx={head}>
      KEY
    </Typography>
    <Typography role="columnheader" sx={head}>
      VALUE
    </Typography>
    <span />
    <span />
    <Typography role="columnheader" sx={head}>
      DESCRIPTION
    </Typography>
    <span />
  </>
);

const VariablesHead = memo(function VariablesHead({ onAdd }: { onAdd: () => void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
      <Typography component="h2" sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, flex: 1 }}>
        Custom variables for this collection
      </Typography>
      <Button size="small" variant="outlined" startIcon={<Plus size={14} />} onClick={onAdd}>
        Add
      </Button>
    </Box>
  );
});

interface CollectionVariableRowProps {
  index: number;
  open: boolean;
  collectionId: string;
  onPatch: (i: number, p: Partial<ItemVariable>) => void;
  onRemove: (i: number) => void;
  onToggleReveal: (i: number) => void;
}

type Patch = (i: number, p: Partial<ItemVariable>) => void;

// The cells of a variable's row that a key typed into its value leaves as they
// are: each draws again only when what it shows changes, not with the row.
const FlagCell = memo(function FlagCell({ index, field, checked, label, onPatch }: { index: number; field: 'enabled' | 'secret'; checked: boolean; label: string; onPatch: Patch }) {
  return <Checkbox size="small" checked={checked} onChange={(e) => onPatch(index, { [field]: e.target.checked })} slotProps={{ input: { 'aria-label': label, title: label } as object }} />;
});

const TextCell = memo(function TextCell({ index, field, value, placeholder, label, onPatch }: { index: number; field: 'key' | 'description'; value: string; placeholder: string; label: string; onPatch: Patch }) {
  return (
    <InputBase
      value={value}
      placeholder={placeholder}
      onChange={(e) => onPatch(index, { [field]: e.target.value })}
      inputProps={field === 'key' ? { 'aria-label': label, spellCheck: false } : { 'aria-label': label }}
      sx={field === 'key' ? cell : DESCRIPTION_CELL}
    />
  );
});
const DESCRIPTION_CELL = { ...cell, fontFamily: 'inherit' } as const;

const RevealCell = memo(function RevealCell({ index, open, onToggleReveal }: { index: number; open: boolean; onToggleReveal: (i: number) => void }) {
  return (
    <Tooltip title={open ? 'Hide' : 'Reveal'}>
      <IconButton size="small" onClick={() => onToggleReveal(index)}>
        {open ? <EyeOff size={14} /> : <Eye size={14} />}
      </IconButton>
    </Tooltip>
  );
});

const DeleteCell = memo(function DeleteCell({ index, onRemove }: { index: number; onRemove: (i: number) => void }) {
  return (
    <Tooltip title="Delete variable">
      <IconButton size="small" onClick={() => onRemove(index)}>
        <Trash2 size={14} />
      </IconButton>
    </Tooltip>
  );
});

const CollectionVariableRow = memo(function CollectionVariableRow({ index: i, open, collectionId, onPatch, onRemove, onToggleReveal }: CollectionVariableRowProps) {
  const r = useCollectionStore((s) => s.getNode(collectionId)?.variables?.[i]) ?? NO_VARIABLE;
  const secret = r.secret === true;
  const value = r.value ?? '';
  const onValue = useCallback((e: { target: { value: string } }) => onPatch(i, { value: e.target.value }), [onPatch, i]);
  return (
    <>
      <FlagCell index={i} field="enabled" checked={r.enabled !== false} label="Enabled" onPatch={onPatch} />
      <TextCell index={i} field="key" value={r.key ?? ''} placeholder="Key" label="Key" onPatch={onPatch} />
      {secret && !open ? (
        <InputBase type="password" readOnly value={'•'.repeat(Math.min(value.length, 20))} inputProps={{ 'aria-label': 'Value' }} sx={cell} />
      ) : (
        <VariableInput value={value} onChange={onValue} placeholder="Value" bordered fullWidth enableVariableSuggestions collectionId={collectionId} ariaLabel="Value" />
      )}
      {secret ? <RevealCell index={i} open={open} onToggleReveal={onToggleReveal} /> : <span />}
      <FlagCell index={i} field="secret" checked={secret} label="Mark as secret" onPatch={onPatch} />
      <TextCell index={i} field="description" value={r.description ?? ''} placeholder="Description" label="Description" onPatch={onPatch} />
      <DeleteCell index={i} onRemove={onRemove} />
    </>
  );
});

const SCRIPT_TABS: { type: ScriptType; label: string }[] = [
  { type: 'global', label: 'Global functions' },
  { type: 'pre_request', label: 'Pre-request' },
  { type: 'post_response', label: 'Post-response' },
];

export function ScriptsPanel({ nodeId }: { nodeId: string }) {
  const node = useCollectionStore((s) => s.nodes.find((n) => n.id === nodeId));
  const stored = usePanelState(nodeId, 'scriptsTabIndex', 0);
  if (!node) return null;
  const isRoot = node.parentId === null;
  const tabs = isRoot ? SCRIPT_TABS : SCRIPT_TABS.slice(1);
  const index = Number.isInteger(stored) && stored >= 0 && stored < tabs.length ? stored : 0;
  const shown = tabs[index];
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <SubTabs
        dense
        variant="standard"
        aria-label="Scripts"
        tabs={tabs.map((t, i) => ({ value: i, label: t.label }))}
        value={index}
        onChange={(scriptsTabIndex) => setPanelState(nodeId, { scriptsTabIndex })}
      />
      {isRoot ? (
        <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
          Global functions are available in pre-request and post-response scripts of requests in this collection via the{' '}
          <Box component="code" sx={{ fontFamily: 'var(--font-mono, monospace)', color: 'var(--color-text-primary)' }}>
            global
          </Box>{' '}
          object.
        </Typography>
      ) : null}
      <Box sx={{ flex: 1, minHeight: 240, display: 'flex', border: '1px solid var(--color-border)', borderRadius: 'var(--radius-sm)', overflow: 'hidden' }}>
        <CodeEditor
          key={shown.type}
          value={scriptOf(node.scripts, shown.type)}
          language="javascript"
          onChange={(content) => update(nodeId, { scripts: withScript(useCollectionStore.getState().getNode(nodeId)?.scripts, shown.type, content) })}
          minHeight={240}
          ariaLabel={`${shown.label} script`}
          onReady={convertPmPaste}
        />
      </Box>
    </Box>
  );
}

const SETTING_KINDS = Object.keys(SETTINGS_BY_KIND);

export function SettingsPanel({ nodeId }: { nodeId: string }) {
  const nodes = useCollectionStore((s) => s.nodes);
  const workspace = useWorkspaceStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId));
  const [kind, setKind] = useState(SETTING_KINDS[0]);
  const node = nodes.find((n) => n.id === nodeId);
  if (!node) return null;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const inherited = resolveSettings(kind, {
    startNodeId: nodeId,
    getNode: (id) => byId.get(id),
    workspace: workspace ? { name: workspace.name, settings: workspace.settings ?? null } : null,
  });
  const change = (own: Record<string, unknown> | undefined) => {
    const settings = { ...(useCollectionStore.getState().getNode(nodeId)?.settings ?? {}) };
    if (own) settings[kind] = own;
    else delete settings[kind];
    update(nodeId, { settings });
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, maxWidth: 900 }} data-testid="folder-settings">
      <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>
        Defaults for every request of this type in this {node.parentId === null ? 'collection' : 'folder'}. A sub-folder or the request itself can override them.
      </Typography>
      <SubTabs dense variant="standard" aria-label="Request type" tabs={SETTING_KINDS.map((k) => ({ value: k, label: getTabKind(k).label }))} value={kind} onChange={setKind} />
      <SettingsFields key={kind} fields={settingsFor(kind)} own={node.settings?.[kind]} inherited={inherited} onChange={change} />
    </Box>
  );
}
