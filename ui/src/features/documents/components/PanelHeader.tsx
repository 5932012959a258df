import { Box } from '@mui/material';

export function PanelHeader({ children }: { children: React.ReactNode }) {
  return (
    <Box sx={{ height: 40, flexShrink: 0, display: 'flex', alignItems: 'center', gap: 1, px: 1.5, borderBottom: '1px solid var(--color-border)' }}>
      {children}
    </Box>
  );
}
