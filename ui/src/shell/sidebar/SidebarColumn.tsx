import { useEffect, useRef, useState } from 'react';
import { Box } from '@mui/material';
import { sidebarWidthBounds, useUiStore } from '@/stores/useUiStore';
import { useWindowDrag } from '@/components/useWindowDrag';
import { ActivityBar, SidebarPanel, WorkspaceToolbar } from './Sidebar';

/** The left column: toolbar, activity bar and module panel, resizable by its right edge. */
export function SidebarColumn() {
  const open = useUiStore((s) => s.sidebarOpen);
  const module = useUiStore((s) => s.activeSidebarModule);
  const width = useUiStore((s) => s.sidebarWidthByModule[s.activeSidebarModule] ?? s.sidebarWidth);
  const [dragging, setDragging] = useState(false);
  const start = useRef({ x: 0, width: 0 });

  // Narrow windows start with the sidebar closed; growing does not reopen it.
  useEffect(() => {
    const check = () => {
      if (window.innerWidth < 1024) useUiStore.getState().setSidebarOpen(false);
    };
    check();
    window.addEventListener('resize', check);
    return () => window.removeEventListener('resize', check);
  }, []);

  useWindowDrag(dragging, {
    move(e) {
      const { min, max } = sidebarWidthBounds(module);
      const next = Math.min(max, Math.max(min, start.current.width + e.clientX - start.current.x));
      useUiStore.getState().setSidebarWidthForModule(module, next);
    },
    release: () => setDragging(false),
  });

  return (
    <Box
      sx={{
        width: open ? width : 48,
        flexShrink: 0,
        position: 'relative',
        display: 'flex',
        flexDirection: 'column',
        borderRight: '1px solid var(--color-border)',
        transition: dragging ? 'none' : 'width 0.2s ease',
        userSelect: dragging ? 'none' : undefined,
      }}
    >
      {open && <WorkspaceToolbar />}
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <ActivityBar />
        {open && <SidebarPanel />}
      </Box>
      {open && (
        <Box
          role="separator"
          aria-label="Resize sidebar"
          aria-orientation="vertical"
          onMouseDown={(e) => {
            e.preventDefault();
            start.current = { x: e.clientX, width };
            setDragging(true);
          }}
          sx={{
            position: 'absolute',
            top: 0,
            right: -2,
            width: 4,
            height: '100%',
            cursor: 'col-resize',
            zIndex: 2,
            backgroundColor: dragging ? 'var(--color-button-hover)' : 'transparent',
            '&:hover': { backgroundColor: dragging ? 'var(--color-button-hover)' : 'var(--color-button)' },
          }}
        />
      )}
    </Box>
  );
}
