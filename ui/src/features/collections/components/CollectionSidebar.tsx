import { Box, IconButton, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { FolderPlus, Plus } from 'lucide-react';
import { createCollection, createFolder } from '../treeActions';
import { CollectionTree } from './CollectionTree';

// The "collection" module of the sidebar: its header and the tree. The module
// takes the panel's whole height, so the tree below the header is the part
// that scrolls and draws only the rows in view (a tree as tall as its rows
// would draw every row of a large workspace).

export function CollectionSidebar() {
  return (
    <Box sx={{ height: '100%', minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, height: 36, flexShrink: 0, borderBottom: '1px solid var(--color-border)' }}>
        <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)', fontWeight: 600 }}>Collections</Typography>
        <Tooltip title="New folder">
          <IconButton size="small" aria-label="New folder" onClick={() => void createFolder()}>
            <FolderPlus size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title="New collection">
          <IconButton size="small" aria-label="New collection" onClick={() => void createCollection()}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      </Box>
      <CollectionTree />
    </Box>
  );
}
