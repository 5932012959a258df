import { useEffect } from 'react';
import { useUiStore } from '@/stores/useUiStore';
import { NEW_TAB_KIND, openNewTab, saveActiveView } from './actions';

const withModifier = (e: KeyboardEvent) => e.ctrlKey || e.metaKey;

/** The workbench's global keys. Ctrl+N, Ctrl+S and Ctrl+K come before every other handler. */
export function useGlobalShortcuts(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    const early = (e: KeyboardEvent) => {
      if (!withModifier(e) || e.altKey) return;
      if (e.key === 'k' && !e.shiftKey) {
        // Before the focused element sees it: a code editor would take
        // Control+K as the start of a key chord and keep it.
        e.preventDefault();
        e.stopImmediatePropagation();
        if (!e.repeat) {
          const ui = useUiStore.getState();
          ui.setCommandPaletteOpen(!ui.commandPaletteOpen);
        }
      } else if (e.key === 'n' || e.code === 'KeyN') {
        e.preventDefault();
        if (!e.repeat) openNewTab(NEW_TAB_KIND, false);
      } else if (e.key === 's' || e.code === 'KeyS') {
        e.preventDefault();
        e.stopImmediatePropagation();
        void saveActiveView();
      }
    };
    const late = (e: KeyboardEvent) => {
      const ui = useUiStore.getState();
      if (e.key === 'Escape' && ui.commandPaletteOpen) {
        ui.setCommandPaletteOpen(false);
      }
    };
    window.addEventListener('keydown', early, true);
    window.addEventListener('keydown', late);
    return () => {
      window.removeEventListener('keydown', early, true);
      window.removeEventListener('keydown', late);
    };
  }, [enabled]);
}
