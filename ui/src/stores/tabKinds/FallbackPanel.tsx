import { Box, Typography } from '@mui/material';
import type { RequestTab } from '@/stores/requestTabs/tab';

// Takes only the tab, so the registry that names it as the fallback need not be imported here.
export function FallbackPanel({ tab }: { tab: RequestTab }) {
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
