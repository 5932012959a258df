import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { HistorySidebarPanel } from './components/HistorySidebarPanel';
import { initHistory } from './historyStartup';

/** The history list in the sidebar, joined to the native store of the active workspace. */
export function register(): void {
  initHistory();
  registerSidebarPanel('history', { Panel: HistorySidebarPanel });
}
