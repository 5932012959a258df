import { invoke } from '@/platform/invoke';
import type { Registration } from '@/platform/commands.gen';

// The native commands of the MCP endpoint's settings, one function each.

export const mcpApi = {
  status: () => invoke('mcp_status'),
  start: () => invoke('mcp_start'),
  stop: () => invoke('mcp_stop'),
  token: () => invoke('mcp_get_token'),
  regenerateToken: () => invoke('mcp_regenerate_token'),
  addToClaudeCode: (scope: string) => invoke('mcp_add_to_claude_code', { scope }),
  removeFromClaudeCode: (scope: string) => invoke('mcp_remove_from_claude_code', { scope }),
};

/** A forwarded call's answer: its value, or the failure text the assistant reads. */
export type CallOutcome = { ok: true; result: unknown } | { ok: false; error: string };

// The commands of the page's end of the MCP bridge: the page offers itself for
// the endpoint's calls, takes them up or hands them back, and answers them.

export const mcpBridgeApi = {
  registerTools: (registration: Registration, hostId: string) => invoke('mcp_register_tools', { registration, hostId }),
  hostReady: (hostId: string) => invoke('mcp_host_ready', { hostId }),
  callStarted: (callId: string, hostId: string) => invoke('mcp_call_started', { callId, hostId }),
  returnCall: (callId: string, hostId: string) => invoke('mcp_return_call', { callId, hostId }),
  releaseHost: (hostId: string) => invoke('mcp_release_host', { hostId }),
  answerCall: (callId: string, outcome: CallOutcome) => invoke('mcp_call_result', { callId, ...outcome }),
};
