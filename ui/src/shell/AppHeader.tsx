import { useState } from 'react';
import { Box, Button } from '@mui/material';
import { getCurrentWindow, type AppWindow } from '@/platform/window';
import { WindowControls } from './WindowControls';

export function AppHeader() {
  // Taken once at mount: outside the program there is no window to control.
  const [win] = useState<AppWindow | null>(() => getCurrentWindow());

  const onDragAreaMouseDown = (e: React.MouseEvent) => {
    if (!win || e.button !== 0) return;
    if (e.detail === 2) {
      void win.toggleMaximize().catch(() => {});
      return;
    }
    void win.startDragging().catch(() => {});
  };

  return (
    <Box
      component="header"
      sx={{
        height: 40,
        px: 1,
        display: 'flex',
        alignItems: 'center',
        background: 'var(--color-surface-0)',
        borderBottom: '1px solid var(--color-border)',
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexShrink: 0 }}>
        <img src="./logo.svg" alt="" width={18} height={18} />
        <Button size="small" color="inherit" sx={{ textTransform: 'none' }}>
          Home
        </Button>
      </Box>
      <Box
        data-brevane-drag-region
        onMouseDown={onDragAreaMouseDown}
        sx={{ flex: 1, alignSelf: 'stretch', userSelect: 'none', cursor: 'default' }}
      />
      <Box sx={{ display: 'flex', alignItems: 'center', flexShrink: 0 }}>
        {win && <WindowControls win={win} />}
      </Box>
    </Box>
  );
}
