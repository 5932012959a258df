import type { RegistrationContext } from '@/stores/workbench/registration';
import { initMcpBridge } from './host/bridge';

/** The assistant's tools join the start-up chain as its first step. */
export function register(context: RegistrationContext): void {
  context.setStartupStep('initMcpBridge', initMcpBridge);
}
