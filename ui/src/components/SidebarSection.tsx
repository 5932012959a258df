import type { ReactNode } from 'react';
import { Box, IconButton, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Plus } from 'lucide-react';

/** The header of a sidebar list: its title in small capitals and an optional "+" action. */
export function SidebarPanelHeader({ title, plusLabel, onPlus, extra }: { title: string; plusLabel?: string; onPlus?: () => void; extra?: ReactNode }) {
  return (
    <Box sx={{ height: 36, display: 'flex', alignItems: 'center', px: 1.5, gap: 1, flexShrink: 0 }}>
      <Typography
        sx={{ flex: 1, fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)' }}
      >
        {title}
      </Typography>
      {extra}
      {plusLabel && (
        <Tooltip title={plusLabel}>
          <IconButton size="small" aria-label={plusLabel} onClick={onPlus}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      )}
    </Box>
  );
}

/** The muted line a sidebar list shows while it is empty. */
export function SidebarEmptyText({ text }: { text: string }) {
  return <Typography sx={{ px: 1.5, py: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>{text}</Typography>;
}
