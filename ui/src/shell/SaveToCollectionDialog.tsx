import { useState } from 'react';
import { Box, Button, ButtonBase, Typography } from '@mui/material';
import { Folder } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { saveTabIntoFolder, useCollectionStore, type CollectionNode } from '@/features/collections';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { showNotification } from '@/stores/useNotificationStore';
import { useSaveToCollectionStore } from './actions';

// Lists the folders of the collection tree to save an unbound tab into.

function folderRows(nodes: CollectionNode[]): { node: CollectionNode; depth: number }[] {
  const out: { node: CollectionNode; depth: number }[] = [];
  const walk = (parent: string | null, depth: number) => {
    for (const n of useCollectionStore.getState().getChildren(parent))
      if (n.type === 'folder' && depth < 100) {
        out.push({ node: n, depth });
        walk(n.id, depth + 1);
      }
  };
  if (nodes.length) walk(null, 0);
  return out;
}

const NO_NODES: CollectionNode[] = [];

export function SaveToCollectionDialog() {
  const open = useSaveToCollectionStore((s) => s.open);
  const setOpen = useSaveToCollectionStore((s) => s.setOpen);
  // The tree only while the dialog is open: closed, an edit of any node must not draw it.
  const nodes = useCollectionStore((s) => (open ? s.nodes : NO_NODES));
  const [chosen, setChosen] = useState<string | null>(null);
  const rows = open ? folderRows(nodes) : [];
  const close = () => {
    setChosen(null);
    setOpen(false);
  };
  const save = async () => {
    const tabId = useRequestTabsStore.getState().activeTabId;
    if (!tabId || !chosen) return;
    try {
      await saveTabIntoFolder(tabId, chosen);
      close();
    } catch (err) {
      showNotification(`Could not save: ${err instanceof Error ? err.message : String(err)}`, 'error');
    }
  };
  return (
    <AppDialog
      open={open}
      onClose={close}
      title="Save to collection"
      width="sm"
      footer={
        <>
          <Button variant="outlined" onClick={close}>Cancel</Button>
          <Button variant="contained" disabled={!chosen} onClick={() => void save()}>Save</Button>
        </>
      }
    >
      <Typography variant="body2" sx={{ mb: 1.5 }}>Choose a collection or folder to save this item to.</Typography>
      {rows.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
          No collection or folder. Create one via New → New collection.
        </Typography>
      ) : (
        <Box role="listbox" aria-label="Folders" sx={{ maxHeight: 320, overflow: 'auto', border: '1px solid var(--color-border)', borderRadius: 1 }}>
          {rows.map(({ node, depth }) => (
            <ButtonBase
              key={node.id}
              role="option"
              aria-selected={chosen === node.id}
              onClick={() => setChosen(node.id)}
              onDoubleClick={() => {
                setChosen(node.id);
                void save();
              }}
              sx={{
                width: '100%',
                justifyContent: 'flex-start',
                gap: 1,
                height: 30,
                pl: `${12 + 14 * depth}px`,
                fontSize: 'var(--text-sm)',
                backgroundColor: chosen === node.id ? 'var(--color-selected, var(--color-hover))' : 'transparent',
                '&:hover': { backgroundColor: 'var(--color-hover)' },
              }}
            >
              <Folder size={14} color="var(--color-folder)" />
              {node.name}
            </ButtonBase>
          ))}
        </Box>
      )}
    </AppDialog>
  );
}
