import { registerTabPanel } from '@/stores/tabKinds/registry';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { lazyView } from '@/components/lazyView';
import { registerTreeMenuEntry } from '@/features/collections';
import { loadTestable } from './model/loadTestable';
import { fromItemData, toItemData } from './model/tabData';

// The load-test tab: its panel (loaded when first shown), its item data, and
// the run store's subscription to the meter's events.

const LoadTestPanel = lazyView(() => import('./components/LoadTestPanel'), 'LoadTestPanel');

export function register(context: RegistrationContext): void {
  registerTabPanel('loadtest', {
    Panel: LoadTestPanel,
    toItemData,
    fromItemData: (_kind, data, node) => fromItemData(data, (node as { name?: string } | null)?.name ?? ''),
  });
  // The run store loads after the first frame, with the start-up chain's step.
  context.setStartupStep('loadTestEvents', () => import('./useLoadTestRunsStore').then((m) => m.subscribeLoadTestEvents()));
  registerTreeMenuEntry({
    id: 'load-test',
    label: 'Load test…',
    shows: loadTestable,
    run: (node) => void import('./planFromTree').then((m) => m.loadTestFromTree(node)),
  });
}
