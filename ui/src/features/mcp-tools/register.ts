import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { lazyView } from '@/components/lazyView';
import { initMcpBridge } from './host/bridge';

const ConsentDialog = lazyView(() => import('./components/ConsentDialog'), 'ConsentDialog');

/** The assistant's tools join the start-up chain as its first step; their questions to the user show on every face. */
export function register(context: RegistrationContext): void {
  context.setStartupStep('initMcpBridge', initMcpBridge);
  registerWorkbenchOverlay({ id: 'mcp-tool-consent', Component: ConsentDialog, place: 'app', order: 31 });
}
