import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { lazyView } from '@/components/lazyView';

const ConsentDialog = lazyView(() => import('./components/ConsentDialog'), 'ConsentDialog');

// The tool host and its catalogue (every tool's code, and the import, load-test, mock and tunnel
// code those tools use) load as the start-up chain's first step, after the first frame.
const initMcpBridge = () => import('./host/bridge').then((m) => m.initMcpBridge());

/** The assistant's tools join the start-up chain as its first step; their questions to the user show on every face. */
export function register(context: RegistrationContext): void {
  context.setStartupStep('initMcpBridge', initMcpBridge);
  registerWorkbenchOverlay({ id: 'mcp-tool-consent', Component: ConsentDialog, place: 'app', order: 31 });
}
