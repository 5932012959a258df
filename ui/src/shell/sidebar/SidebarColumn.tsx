import { useEffect, useRef, useState } from 'react';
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
    <div className={`brx-sidebar-column${dragging ? ' is-dragging' : ''}`} style={{ width: open ? width : 48 }}>
      {open && <WorkspaceToolbar />}
      <div className="brx-frame-row">
        <ActivityBar />
        {open && <SidebarPanel />}
      </div>
      {open && (
        <div
          className="brx-sidebar-resize"
          role="separator"
          aria-label="Resize sidebar"
          aria-orientation="vertical"
          onMouseDown={(e) => {
            e.preventDefault();
            start.current = { x: e.clientX, width };
            setDragging(true);
          }}
        />
      )}
    </div>
  );
}
