import { invoke } from '@/platform/invoke';

// The native commands the tool host calls besides the bridge's own; the
// tools reach everything else through the features that own it.

export interface EnvironmentRow {
  id: string;
  workspace_id?: string | null;
  name: string;
  is_global?: boolean;
  variables?: { key: string; value: string; secret: boolean; enabled: boolean; sort_order: number }[];
}

export const mcpToolsApi = {
  status: () => invoke('mcp_status', {}),
  listTestRuns: (args: { workspaceId: string; accountId: string | null; targetNodeId: string | null; limit: number | null }) =>
    invoke('list_test_runs', args),
  loadEnvironments: (workspaceId: string) => (invoke('load_environments', { workspaceId }) as Promise<EnvironmentRow[]>),
  saveEnvironment: (args: Record<string, unknown>) => invoke('save_environment', { args } as never),
  deleteEnvironment: (id: string) => invoke('delete_environment', { id }),
  httpRequest: (args: Record<string, unknown>) => invoke('http_request', args as never),
  getTestRun: (id: string, accountId: string | null) => invoke('get_test_run', { id, accountId }),
};
