import { createTheme, type Theme } from '@mui/material/styles';

export type ThemeMode = 'light' | 'dark';

/** The theme the page's pre-paint script already applied. */
export function currentThemeMode(): ThemeMode {
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

export function buildTheme(mode: ThemeMode): Theme {
  return createTheme({
    palette: { mode, primary: { main: '#f97316', contrastText: '#fff' } },
    typography: {
      fontFamily: '"Inter Variable", Inter, system-ui, "Segoe UI", sans-serif',
      fontSize: 13,
    },
    shape: { borderRadius: 6 },
  });
}
