import type { ReactNode } from 'react';
import { ThemeProvider } from '@mui/material/styles';
import { appTheme } from './createAppTheme';
import type { ThemeMode } from './palette';

/**
 * The toolkit theme, starting in `mode`. Later switches go by the page's theme attribute alone
 * (set, with the choice saved, by the caller): the theme object never changes, so a switch draws
 * nothing the toolkit drew. The toolkit's own record of the mode stays the starting one: none of
 * its parts reads it (they go by the attribute's variables), and telling it would have React look
 * through every mounted view for a reader on each switch. Read the mode from the UI store.
 */
export function AppThemeProvider({ mode, children }: { mode: ThemeMode; children: ReactNode }) {
  return (
    <ThemeProvider theme={appTheme()} defaultMode={mode} storageManager={null}>
      {children}
    </ThemeProvider>
  );
}
