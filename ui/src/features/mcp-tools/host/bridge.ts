import { useAppAuthStore } from '@/features/accounts';
import { registerTools, serveMcpCalls, type McpRegistration } from '@/features/mcp';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { defineCatalogue } from '../catalogue';
import { advanceBridgeGeneration, changesNothing, handleBridgeCall } from './dispatch';
import { followEveryWrite } from './follow';
import { storesLoaded } from './guards';
import { buildRegistration } from './registry';

// The first step of the start-up chain: define everything once, serve the
// endpoint's calls for the life of the page, and hand the native side the
// registration (it keeps it whether or not the endpoint runs).

let defined = false;
let following = false;

export function defineOnce(): void {
  if (defined) return;
  defineCatalogue();
  defined = true;
}

export async function initMcpBridge(): Promise<void> {
  try {
    defineOnce();
    followEveryWrite();
    await serveMcpCalls(handleBridgeCall, { repeatable: changesNothing, loading: storesLoaded });
    if (!following) {
      following = true;
      // An account switch's first step: answers of calls begun before it are dropped.
      useAppAuthStore.subscribe((next, prev) => {
        if (next.activeAccountId !== prev.activeAccountId) advanceBridgeGeneration();
      });
    }
    await registerTools(buildRegistration() satisfies McpRegistration);
  } catch (err) {
    console.error('Failed to init MCP bridge:', err);
    useConsoleLogStore.getState().push('error', 'Failed to init MCP bridge:', String(err));
  }
}
