import { invoke } from '@/platform/invoke';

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
