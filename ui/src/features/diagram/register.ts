import { registerTabPanel } from '@/stores/tabKinds/registry';
import { lazyView } from '@/components/lazyView';

// The canvas and its layout engine load when a diagram tab is first shown.
const DiagramTabPanel = lazyView(() => import('./components/DiagramTabPanel'), 'DiagramTabPanel');

/** The ER diagram's tab. */
export function register(): void {
  registerTabPanel('db-diagram', { Panel: DiagramTabPanel, layout: 'full' });
}
