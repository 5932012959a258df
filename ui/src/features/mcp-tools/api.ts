import { invoke } from '@/platform/invoke';
import { listen, type UnlistenFn } from '@/platform/events';

// The native commands the tool host itself calls, and the call event. The
// tools reach everything else through the features that own it.

export interface BridgeCall {
  callId: string;
  kind: string;
  name: string;
  arguments: unknown;
}

export interface EnvironmentRow {
  id: string;
  workspace_id?: string | null;
  name: string;
  is_global?: boolean;
  variables?: { key: string; value: string; secret: boolean; enabled: boolean; sort_order: number }[];
}

export type CallAnswer = { callId: string; ok: true; result: unknown } | { callId: string; ok: false; error: string };

export const mcpToolsApi = {
  registerTools: (registration: unknown) => invoke<null>('mcp_register_tools', { registration } as never),
  answerCall: (answer: CallAnswer) => invoke<null>('mcp_call_result', answer as never),
  status: () => invoke<Record<string, unknown> | null>('mcp_status', {}),
  onCall: (handler: (call: BridgeCall) => void): Promise<UnlistenFn> => listen<BridgeCall>('mcp://call', (e) => handler(e.payload)),
  listTestRuns: (args: { workspaceId: string; accountId: string | null; targetNodeId: string | null; limit: number | null }) =>
    invoke<Record<string, unknown>[]>('list_test_runs', args),
  loadEnvironments: (workspaceId: string) => invoke<EnvironmentRow[]>('load_environments', { workspaceId }),
  saveEnvironment: (args: Record<string, unknown>) => invoke<null>('save_environment', { args } as never),
  deleteEnvironment: (id: string) => invoke<null>('delete_environment', { id }),
  getTestRun: (id: string, accountId: string | null) => invoke<Record<string, unknown> | null>('get_test_run', { id, accountId }),
};
