import { useShallow } from 'zustand/react/shallow';
import { useLayoutEffect, useRef, useState, type ComponentType } from 'react';
import { Box, ButtonBase, InputBase, Typography } from '@mui/material';
import { CircleAlert, Folder } from 'lucide-react';
import { EmptyState } from '@/components/EmptyState';
import { SubTabs } from '@/components/SubTabs';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { useUiStore } from '@/stores/useUiStore';
import type { CollectionNode } from '../model/itemData';
import { nodeChain } from '../model/overview';
import { useCollectionStore } from '../useCollectionStore';
import { useNodeSaveStatusStore } from '../collectionAutosave';
import { nodeTabsAfter } from '../nodeTabs';
import { OverviewText, ScriptsPanel, SettingsPanel, VariablesPanel } from './OverviewPanels';

// The page of a selected collection or folder: where it sits, its name, and
// its sub-tabs. Every edit goes to the tree node; the node autosave writes it.

interface PageTab {
  id: string;
  label: string;
  Panel: ComponentType<{ nodeId: string }>;
}

export function CollectionOverview() {
  const id = useUiStore((s) => s.selectedCollectionNodeId);
  // The name and place alone: a key typed into the node's variables or text draws the panel that shows them, not the page.
  const node = useCollectionStore(
    useShallow((s) => {
      const n = id ? s.getNode(id) : undefined;
      return n ? { name: n.name, parentId: n.parentId } : undefined;
    }),
  );
  // The names above the node, as one text, so the page draws again only when one of them changes.
  const pathKey = useCollectionStore((s) => (id ? pathText(s.nodes, id) : ''));
  const dirty = useCollectionStore((s) => (id ? !!s.dirtyNodeIds[id] : false));
  const failed = useNodeSaveStatusStore((s) => (id ? s.failed[id] : undefined));
  const detailTab = useUiStore((s) => (id ? s.collectionPanelByNodeId[id]?.detailTab : undefined) ?? 'overview');
  if (!node || !id)
    return (
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <EmptyState icon={<Folder size={32} />} description="This folder no longer exists." />
      </Box>
    );
  const isRoot = node.parentId === null;
  const added = (place: 'overview' | 'variables'): PageTab[] => nodeTabsAfter(place).map((t) => ({ id: t.id, label: t.label, Panel: t.Panel }));
  const tabs: PageTab[] = [
    { id: 'overview', label: 'Overview', Panel: OverviewText },
    ...added('overview'),
    ...(isRoot ? [{ id: 'variables', label: 'Variables', Panel: VariablesPanel }, ...added('variables')] : []),
    { id: 'scripts', label: 'Scripts', Panel: ScriptsPanel },
    { id: 'settings', label: 'Settings', Panel: SettingsPanel },
  ];
  const shown = tabs.find((t) => t.id === detailTab) ?? tabs[0];
  const path = pathKey === '' ? [] : (JSON.parse(pathKey) as { id: string; name: string }[]);

  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', backgroundColor: 'var(--color-surface-1)' }} data-testid="collection-overview">
      <Box sx={{ px: 3, pt: 2, pb: 1, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
        {!isRoot && path.length > 1 ? <Breadcrumb path={path} /> : null}
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, minHeight: 32 }}>
          <Folder size={18} color="var(--color-folder)" style={{ flexShrink: 0 }} />
          <NodeTitle key={id} name={node.name} onRename={(name) => useCollectionStore.getState().updateNode(id, { name })} />
          <Box sx={{ flex: 1 }} />
          <SaveState failed={failed} dirty={dirty} />
        </Box>
      </Box>
      <Box sx={{ px: 3 }}>
        <SubTabs
          variant="standard"
          aria-label={isRoot ? 'Collection' : 'Folder'}
          tabs={tabs.map((t) => ({ value: t.id, label: t.label }))}
          value={shown.id}
          onChange={(detailTab) => useUiStore.getState().setCollectionPanelState(id, { detailTab })}
        />
      </Box>
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column', px: 3, py: 2 }}>
        <shown.Panel key={`${id}:${shown.id}`} nodeId={id} />
      </Box>
    </Box>
  );
}

const pathText = (nodes: CollectionNode[], id: string) =>
  JSON.stringify(nodeChain(id, (x) => nodes.find((n) => n.id === x)).map((n) => ({ id: n.id, name: n.name })));

function SaveState({ failed, dirty }: { failed: string | undefined; dirty: boolean }) {
  if (failed !== undefined)
    return (
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, color: 'var(--color-status-error)', fontSize: 'var(--text-xs)', minWidth: 0 }}>
        <CircleAlert size={14} style={{ flexShrink: 0 }} aria-hidden />
        <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{`Not saved: ${failed}`}</Box>
      </Box>
    );
  return <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', flexShrink: 0 }}>{dirty ? 'Saving…' : 'Saved'}</Typography>;
}

function Breadcrumb({ path }: { path: { id: string; name: string }[] }) {
  return (
    <Box component="nav" aria-label="Breadcrumb" sx={{ display: 'flex', alignItems: 'center', gap: 0.5, minWidth: 0, fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
      {path.map((p, i) => {
        const last = i === path.length - 1;
        const text = (
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', display: 'block' }}>
            {p.name}
          </Box>
        );
        return (
          <Box key={p.id} sx={{ display: 'flex', alignItems: 'center', gap: 0.5, minWidth: 0, flexShrink: last ? 0 : 1, maxWidth: 240 }}>
            {i > 0 ? (
              <Box component="span" aria-hidden sx={{ flexShrink: 0 }}>
                /
              </Box>
            ) : null}
            <Tooltip title={p.name}>
              {last ? (
                <Box component="span" aria-current="page" sx={{ minWidth: 0, color: 'var(--color-text-primary)' }}>
                  {text}
                </Box>
              ) : (
                <ButtonBase
                  onClick={() => useUiStore.getState().openCollectionTab(p.id)}
                  sx={{
                    minWidth: 0,
                    borderRadius: 'var(--radius-sm)',
                    color: 'inherit',
                    font: 'inherit',
                    '&:hover': { color: 'var(--color-text-primary)', textDecoration: 'underline' },
                    '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)', outlineOffset: 2 },
                  }}
                >
                  {text}
                </ButtonBase>
              )}
            </Tooltip>
          </Box>
        );
      })}
    </Box>
  );
}

const TITLE_FONT = { fontSize: 18, fontWeight: 600, lineHeight: '28px' } as const;

/** The name as text; a click makes it an input a little wider than the text, Enter or leaving saves, Escape goes back. */
export function NodeTitle({ name, onRename }: { name: string; onRename: (name: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const measure = useRef<HTMLSpanElement>(null);
  const [width, setWidth] = useState(40);
  useLayoutEffect(() => {
    if (draft !== null && measure.current) setWidth(Math.max(40, measure.current.offsetWidth + 20));
  }, [draft]);
  const finish = (save: boolean) => {
    if (draft === null) return;
    const next = draft.trim();
    setDraft(null);
    if (save && next !== '' && next !== name) onRename(next);
  };
  if (draft === null)
    return (
      <Tooltip title="Click to rename">
        <Typography
          component="h1"
          aria-label={name}
          tabIndex={0}
          onClick={() => setDraft(name)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === 'F2') {
              e.preventDefault();
              setDraft(name);
            }
          }}
          noWrap
          sx={{
            ...TITLE_FONT,
            px: 0.5,
            mx: -0.5,
            minWidth: 0,
            cursor: 'text',
            borderRadius: 'var(--radius-sm)',
            '&:hover': { backgroundColor: 'var(--color-hover)' },
            '&:focus-visible': { outline: '1px solid var(--color-focus-ring)' },
          }}
        >
          {name}
        </Typography>
      </Tooltip>
    );
  return (
    <Box sx={{ position: 'relative', minWidth: 0 }}>
      <Box component="span" ref={measure} aria-hidden sx={{ ...TITLE_FONT, position: 'absolute', visibility: 'hidden', whiteSpace: 'pre' }}>
        {draft}
      </Box>
      <InputBase
        autoFocus
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onFocus={(e) => e.target.select()}
        onBlur={() => finish(true)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') finish(true);
          else if (e.key === 'Escape') {
            e.stopPropagation();
            finish(false);
          }
        }}
        inputProps={{ 'aria-label': 'Name', spellCheck: false }}
        sx={{
          ...TITLE_FONT,
          width,
          maxWidth: '100%',
          px: 0.5,
          mx: -0.5,
          borderRadius: 'var(--radius-sm)',
          backgroundColor: 'var(--color-surface-0)',
          outline: '1px solid var(--color-focus-ring)',
          '& input': { p: 0, height: 28 },
        }}
      />
    </Box>
  );
}
