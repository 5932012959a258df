import { useState, type ComponentType } from 'react';
import { Box, Checkbox, IconButton, Tab, Tabs, TextField, Tooltip, Typography } from '@mui/material';
import { Eye, EyeOff, Folder, Trash2 } from 'lucide-react';
import { MarkdownView } from '@/components/MarkdownView';
import { useUiStore } from '@/stores/useUiStore';
import type { ItemVariable } from '../model/itemData';
import { useCollectionStore } from '../useCollectionStore';
import { useNodeSaveStatusStore } from '../collectionAutosave';
import { nodeTabsAfter } from '../nodeTabs';

// The overview of a collection or folder: its Markdown description, and for
// a collection its variables. Edits go to the tree node; the node autosave
// writes them.

export function CollectionOverview() {
  const id = useUiStore((s) => s.selectedCollectionNodeId);
  const node = useCollectionStore((s) => s.nodes.find((n) => n.id === id));
  const dirty = useCollectionStore((s) => (id ? !!s.dirtyNodeIds[id] : false));
  const failed = useNodeSaveStatusStore((s) => (id ? s.failed[id] : undefined));
  const [tabId, setTab] = useState('overview');
  const [editing, setEditing] = useState(false);
  if (!node || !id)
    return (
      <Box sx={{ flex: 1, display: 'grid', placeItems: 'center', color: 'var(--color-text-muted)' }}>
        This folder no longer exists.
      </Box>
    );
  const isRoot = node.parentId === null;
  const update = useCollectionStore.getState().updateNode;
  const added = (place: 'overview' | 'variables') => nodeTabsAfter(place).map((t) => ({ id: t.id, label: t.label, Panel: t.Panel }));
  const tabs = [
    { id: 'overview', label: 'Overview' },
    ...added('overview'),
    ...(isRoot ? [{ id: 'variables', label: 'Variables' }, ...added('variables')] : []),
  ];
  const tab = tabs.some((t) => t.id === tabId) ? tabId : 'overview';
  const Extra = tabs.find((t) => t.id === tab && 'Panel' in t) as { Panel: ComponentType<{ nodeId: string }> } | undefined;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', backgroundColor: 'var(--color-surface-1)' }} data-testid="collection-overview">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 3, pt: 2 }}>
        <Folder size={18} color="var(--color-folder)" />
        <Typography component="h1" sx={{ fontSize: 18, fontWeight: 600, flex: 1 }} noWrap>
          {node.name}
        </Typography>
        <Typography sx={{ fontSize: 'var(--text-xs)', color: failed ? 'var(--color-status-error)' : 'var(--color-text-muted)' }}>
          {failed ? `Not saved: ${failed}` : dirty ? 'Saving…' : 'Saved'}
        </Typography>
      </Box>
      <Tabs value={tab} onChange={(_e, v) => setTab(v)} sx={{ px: 2, minHeight: 36, '& .MuiTab-root': { minHeight: 36 } }}>
        {tabs.map((t) => (
          <Tab key={t.id} value={t.id} label={t.label} />
        ))}
      </Tabs>
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', px: 3, py: 2, borderTop: '1px solid var(--color-border)' }}>
        {Extra ? (
          <Extra.Panel nodeId={id} />
        ) : tab === 'overview' ? (
          <Box>
            <Box sx={{ display: 'flex', justifyContent: 'flex-end', mb: 1 }}>
              <Typography
                component="button"
                onClick={() => setEditing((v) => !v)}
                sx={{ border: 0, background: 'none', color: 'var(--color-primary)', cursor: 'pointer', fontSize: 'var(--text-sm)' }}
              >
                {editing ? 'Preview' : 'Edit description'}
              </Typography>
            </Box>
            {editing ? (
              <TextField
                multiline
                fullWidth
                minRows={10}
                placeholder="Describe this folder in Markdown"
                value={node.description ?? ''}
                onChange={(e) => update(id, { description: e.target.value })}
                slotProps={{ htmlInput: { 'aria-label': 'Description' } }}
              />
            ) : (
              <MarkdownView text={node.description ?? ''} emptyText="No description yet." />
            )}
          </Box>
        ) : (
          <VariablesEditor
            rows={node.variables ?? []}
            onChange={(variables) => update(id, { variables: variables.map((v, i) => ({ ...v, sortOrder: i })) })}
          />
        )}
      </Box>
    </Box>
  );
}

function VariablesEditor({
  rows,
  onChange,
}: {
  rows: Partial<ItemVariable>[];
  onChange: (rows: Partial<ItemVariable>[]) => void;
}) {
  const [shown, setShown] = useState<Record<number, boolean>>({});
  const all = [...rows, { key: '', value: '', enabled: true }];
  const set = (i: number, patch: Partial<ItemVariable>) => {
    const next = all.map((r, j) => (j === i ? { ...r, ...patch } : r));
    onChange(next.filter((r, j) => j < rows.length || (r.key ?? '') !== '' || (r.value ?? '') !== ''));
  };
  return (
    <Box role="table" aria-label="Collection variables" sx={{ display: 'grid', gridTemplateColumns: '32px 1fr 1.4fr 64px', gap: '4px 8px', alignItems: 'center' }}>
      <span />
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>Variable</Typography>
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>Value</Typography>
      <span />
      {all.map((r, i) => {
        const last = i === rows.length;
        return (
          <Box key={i} role="row" sx={{ display: 'contents' }}>
            <Checkbox
              size="small"
              checked={r.enabled !== false}
              disabled={last}
              onChange={(e) => set(i, { enabled: e.target.checked })}
              slotProps={{ input: { 'aria-label': 'Enabled' } as object }}
            />
            <TextField size="small" placeholder="name" value={r.key ?? ''} onChange={(e) => set(i, { key: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Variable name' } }} />
            <TextField
              size="small"
              placeholder="value"
              type={r.secret && !shown[i] ? 'password' : 'text'}
              value={r.value ?? ''}
              onChange={(e) => set(i, { value: e.target.value })}
              slotProps={{ htmlInput: { 'aria-label': 'Variable value' } }}
            />
            <Box sx={{ display: 'flex' }}>
              {!last ? (
                <>
                  <Tooltip title={r.secret ? 'Secret (click to make plain)' : 'Mark as secret'}>
                    <IconButton size="small" aria-label="Secret" onClick={() => set(i, { secret: !r.secret })}>
                      {r.secret ? <EyeOff size={14} /> : <Eye size={14} />}
                    </IconButton>
                  </Tooltip>
                  <IconButton size="small" aria-label="Remove variable" onClick={() => { setShown({}); onChange(rows.filter((_r, j) => j !== i)); }}>
                    <Trash2 size={14} />
                  </IconButton>
                </>
              ) : null}
            </Box>
          </Box>
        );
      })}
    </Box>
  );
}
