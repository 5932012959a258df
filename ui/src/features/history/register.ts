import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { lazyView } from '@/components/lazyView';
import { initHistory } from './historyStartup';

const HistorySidebarPanel = lazyView(() => import('./components/HistorySidebarPanel'), 'HistorySidebarPanel');

/** The history list in the sidebar, joined to the native store of the active workspace. */
export function register(): void {
  initHistory();
  registerSidebarPanel('history', { Panel: HistorySidebarPanel });
}
