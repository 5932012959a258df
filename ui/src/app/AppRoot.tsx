import { useEffect, useMemo } from 'react';
import { Box, CssBaseline, Typography } from '@mui/material';
import { ThemeProvider } from '@mui/material/styles';
import { AppHeader } from '@/shell/AppHeader';
import { buildTheme, currentThemeMode } from '@/theme/theme';

export function AppRoot({ onMounted }: { onMounted?: () => void }) {
  const theme = useMemo(() => buildTheme(currentThemeMode()), []);
  useEffect(() => {
    onMounted?.();
  }, [onMounted]);

  return (
    <ThemeProvider theme={theme}>
      <CssBaseline enableColorScheme />
      <Box sx={{ display: 'flex', flexDirection: 'column', height: '100vh', background: 'var(--color-surface-0)' }}>
        <AppHeader />
        <Box
          component="main"
          data-testid="app-ready"
          sx={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
        >
          <Typography sx={{ color: 'var(--color-text-secondary)', fontSize: 'var(--text-xl)' }}>
            Brevane is ready
          </Typography>
        </Box>
      </Box>
    </ThemeProvider>
  );
}
