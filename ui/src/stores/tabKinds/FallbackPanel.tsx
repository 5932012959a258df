import { Box, Typography } from '@mui/material';
import type { TabPanelProps } from './registry';

export function FallbackPanel({ tab }: TabPanelProps) {
  return (
    <Box sx={{ p: 4 }}>
      <Typography variant="h5" sx={{ fontWeight: 600, mb: 1 }}>
        {tab.kind}
      </Typography>
      <Typography sx={{ color: 'text.secondary' }}>
        This tab type uses a custom renderer. You can store tab-specific state in `tab.meta`.
      </Typography>
    </Box>
  );
}
