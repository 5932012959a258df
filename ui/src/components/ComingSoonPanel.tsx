import type { LucideIcon } from 'lucide-react';
import { Box, Typography } from '@mui/material';

export function ComingSoonPanel({ label = 'Coming soon', icon: Icon }: { label?: string; icon?: LucideIcon }) {
  return (
    <Box
      sx={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: '12px',
        p: '24px',
        color: 'var(--color-text-muted)',
      }}
    >
      {Icon && <Icon size={24} strokeWidth={1.5} />}
      <Typography sx={{ color: 'inherit' }}>{label}</Typography>
    </Box>
  );
}
