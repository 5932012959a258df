import { useAppAuthStore } from '@/features/accounts';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { mcpToolsApi } from '../api';
import { defineCatalogue } from '../catalogue';
import { listen } from '@/platform/events';
import { advanceBridgeGeneration, handleBridgeCall, markCallEnded } from './dispatch';
import { buildRegistration } from './registry';

// The first step of the start-up chain: define everything once, listen to the
// endpoint's calls for the life of the page, and hand the native side the
// registration (it keeps it whether or not the endpoint runs).

let defined = false;
let subscribed = false;

export function defineOnce(): void {
  if (defined) return;
  defineCatalogue();
  defined = true;
}

export async function initMcpBridge(): Promise<void> {
  try {
    defineOnce();
    if (!subscribed) {
      subscribed = true;
      await mcpToolsApi.onCall((call) => void handleBridgeCall(call));
      await listen<{ callId?: unknown }>('mcp://cancel', (e) => {
        if (typeof e.payload?.callId === 'string') markCallEnded(e.payload.callId);
      });
      // An account switch's first step: answers of calls begun before it are dropped.
      useAppAuthStore.subscribe((next, prev) => {
        if (next.activeAccountId !== prev.activeAccountId) advanceBridgeGeneration();
      });
    }
    await mcpToolsApi.registerTools(buildRegistration());
  } catch (err) {
    console.error('Failed to init MCP bridge:', err);
    useConsoleLogStore.getState().push('error', 'Failed to init MCP bridge:', String(err));
  }
}
