import { memo, useLayoutEffect, useRef, useState } from 'react';
import { Box, ButtonBase, InputBase } from '@mui/material';
import { ChevronRight } from 'lucide-react';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { useIsActiveTab } from '@/stores/requestTabs/useRequestTabsStore';
import type { CollectionNode } from '../model/itemData';
import { nodeChain } from '../model/overview';
import { renameNodeTabs } from '../requestTabs';
import { useCollectionStore } from '../useCollectionStore';

// Where a saved request sits: its folders' names and its own, the last one
// renamed in place. A tab of no saved item has no row.

// Read through the store's index: this runs on every change of the store (each key typed into a
// request), and a search of the whole node list cost more than the rest of the key.
const pathText = (getNode: (id: string) => CollectionNode | undefined, id: string) =>
  JSON.stringify(nodeChain(id, getNode).map((n) => ({ id: n.id, name: n.name, type: n.type })));

const cut = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', display: 'block' } as const;

export const RequestBreadcrumb = memo(function RequestBreadcrumb({ tabId, nodeId }: { tabId: string; nodeId: string | null | undefined }) {
  // The names as one text, so the row draws again only when one of them changes.
  const key = useCollectionStore((s) => (nodeId ? pathText(s.getNode, nodeId) : '[]'));
  // Woken only when this tab becomes or stops being the active one, not by every key typed into a tab.
  const active = useIsActiveTab(tabId);
  const path = JSON.parse(key) as { id: string; name: string; type: string }[];
  if (path.length === 0) return null;
  return (
    <Box component="nav" aria-label="Breadcrumb" sx={{ display: 'flex', alignItems: 'center', gap: 0.5, minWidth: 0, px: 1.5, pt: 1, fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', flexShrink: 0 }}>
      {path.map((p, i) => {
        const last = i === path.length - 1;
        return (
          <Box key={p.id} sx={{ display: 'flex', alignItems: 'center', gap: 0.5, minWidth: 0, flexShrink: last ? 0 : 1, maxWidth: last ? '45%' : 140 }}>
            {i > 0 ? <ChevronRight size={12} aria-hidden style={{ flexShrink: 0 }} /> : null}
            {last && active && p.id === nodeId ? (
              <LastName key={p.name} nodeId={p.id} name={p.name} />
            ) : (
              <Tooltip title={p.name}>
                <Box component="span" sx={{ ...cut, minWidth: 0, ...(last ? { color: 'var(--color-text-primary)' } : {}) }} {...(last ? { 'aria-current': 'page' as const } : {})}>
                  {p.name}
                </Box>
              </Tooltip>
            )}
          </Box>
        );
      })}
    </Box>
  );
});

function LastName({ nodeId, name }: { nodeId: string; name: string }) {
  const [editing, setEditing] = useState<string | null>(null);
  const measure = useRef<HTMLSpanElement>(null);
  const cancelled = useRef(false);
  const [width, setWidth] = useState(80);
  useLayoutEffect(() => {
    if (editing !== null && measure.current) setWidth(Math.max(80, measure.current.offsetWidth + 12));
  }, [editing]);
  const commit = () => {
    const text = (editing ?? '').trim();
    setEditing(null);
    if (cancelled.current) return;
    if (!text || text === name) return;
    useCollectionStore.getState().updateNode(nodeId, { name: text });
    renameNodeTabs(nodeId, text);
  };
  if (editing === null)
    return (
      <Tooltip title={name}>
        <ButtonBase
          aria-label="Rename request"
          aria-current="page"
          onClick={() => {
            cancelled.current = false;
            setEditing(name);
          }}
          sx={{ minWidth: 0, font: 'inherit', color: 'var(--color-text-primary)', borderRadius: 'var(--radius-sm)', '&:hover': { textDecoration: 'underline' } }}
        >
          <Box component="span" sx={cut}>
            {name}
          </Box>
        </ButtonBase>
      </Tooltip>
    );
  return (
    <>
      <Box component="span" ref={measure} aria-hidden sx={{ position: 'absolute', visibility: 'hidden', whiteSpace: 'pre', fontSize: 'var(--text-xs)' }}>
        {editing}
      </Box>
      <InputBase
        autoFocus
        value={editing}
        onChange={(e) => setEditing(e.target.value)}
        onFocus={(e) => e.target.select()}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
          if (e.key === 'Escape') {
            e.stopPropagation();
            cancelled.current = true;
            setEditing(null);
          }
        }}
        inputProps={{ 'aria-label': 'Request name' }}
        sx={{ width, fontSize: 'var(--text-xs)', color: 'var(--color-text-primary)', '& input': { p: '1px 4px', border: '1px solid var(--color-control-border)', borderRadius: 'var(--radius-sm)' } }}
      />
    </>
  );
}
