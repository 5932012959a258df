import { useState } from 'react';
import { Box, ButtonBase, IconButton, Menu, MenuItem, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Camera, MoreHorizontal } from 'lucide-react';
import type { RequestSnapshot } from '../api';
import { deleteSnapshot } from '../snapshotActions';
import { snapshotStatusColour } from '../model/snapshots';

/** One snapshot row under its request in the collection tree. */
export function SnapshotTreeItem({ meta, depth, onOpen }: { meta: RequestSnapshot; depth: number; onOpen: (m: RequestSnapshot) => void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <Box
      sx={{
        position: 'relative',
        '&:hover': { backgroundColor: 'var(--color-hover)' },
        '&:hover .snapshot-actions, &:focus-within .snapshot-actions': { opacity: 1 },
      }}
    >
      <Tooltip title={`${meta.method} ${meta.url}`} placement="right" enterDelay={500}>
        <ButtonBase
          onClick={() => onOpen(meta)}
          sx={{ display: 'flex', alignItems: 'center', gap: 0.75, width: '100%', textAlign: 'left', pl: `${6 + 10 * depth}px`, pr: 4, py: 0.5 }}
        >
          <Camera size={13} style={{ color: snapshotStatusColour(meta.status), flexShrink: 0 }} />
          <Typography noWrap title={meta.name} sx={{ fontSize: 'var(--text-sm)' }}>
            {meta.name}
          </Typography>
        </ButtonBase>
      </Tooltip>
      <IconButton
        className="snapshot-actions"
        size="small"
        aria-label="Snapshot actions"
        onClick={(e) => setAnchor(e.currentTarget)}
        sx={{ position: 'absolute', right: 4, top: '50%', transform: 'translateY(-50%)', opacity: anchor ? 1 : 0 }}
      >
        <MoreHorizontal size={14} />
      </IconButton>
      <Menu anchorEl={anchor} open={Boolean(anchor)} onClose={() => setAnchor(null)}>
        <MenuItem
          onClick={() => {
            setAnchor(null);
            void deleteSnapshot(meta.id);
          }}
        >
          Delete
        </MenuItem>
      </Menu>
    </Box>
  );
}
