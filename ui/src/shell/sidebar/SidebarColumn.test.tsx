import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useUiStore } from '@/stores/useUiStore';
import { SidebarColumn } from './SidebarColumn';

// The column's width follows the drag handle within the active module's
// bounds; narrow windows close the sidebar.

const widthOf = (module: string) => {
  const s = useUiStore.getState();
  return s.sidebarWidthByModule[module] ?? s.sidebarWidth;
};

const setWindowWidth = (px: number) => {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: px });
  act(() => void window.dispatchEvent(new Event('resize')));
};

beforeEach(() => {
  setWindowWidth(1400);
  useUiStore.setState({ sidebarOpen: true, sidebarWidthByModule: {}, activeSidebarModule: 'database' });
});
afterEach(cleanup);

describe('sidebar column', () => {
  it('stops a drag at the module\'s bound, and each module keeps its own width', () => {
    render(<SidebarColumn />);
    const handle = screen.getByRole('separator', { name: 'Resize sidebar' });
    fireEvent.mouseDown(handle, { clientX: 340 });
    fireEvent.mouseMove(window, { clientX: 840 });
    expect(widthOf('database')).toBe(600);
    fireEvent.mouseMove(window, { clientX: 0 });
    expect(widthOf('database')).toBe(220);
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 500 });
    expect(widthOf('database')).toBe(220);

    act(() => useUiStore.getState().setActiveSidebarModule('collection'));
    expect(widthOf('collection')).toBe(340);
    fireEvent.mouseDown(screen.getByRole('separator', { name: 'Resize sidebar' }), { clientX: 340 });
    fireEvent.mouseMove(window, { clientX: 1000 });
    fireEvent.mouseUp(window);
    expect([widthOf('collection'), widthOf('database')]).toEqual([520, 220]);
  });

  it('closes the sidebar in a window under 1024 px and leaves it closed when the window grows', () => {
    setWindowWidth(1000);
    render(<SidebarColumn />);
    expect(useUiStore.getState().sidebarOpen).toBe(false);
    expect(screen.queryByRole('separator', { name: 'Resize sidebar' })).toBeNull();
    setWindowWidth(1600);
    expect(useUiStore.getState().sidebarOpen).toBe(false);
    expect(screen.getByRole('button', { name: 'Expand sidebar' })).toBeTruthy();
  });
});
