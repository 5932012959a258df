import type { McpStatus } from '@/platform/commands.gen';

// The client configurations the dialog offers for copying.

export const MCP_PORT_KEY = 'mcp_port';
export const MCP_ALLOW_DELETES_KEY = 'mcp_allow_deletes';
export const MCP_PORT_MIN = 1024;
export const MCP_PORT_MAX = 65535;
export const MCP_FALLBACK_PORT = 4630;
export const TOKEN_MASK = '•••• •••• •••• ••••';

export function snippetPort(status: McpStatus | null): number {
  return status?.port ?? status?.requestedPort ?? MCP_FALLBACK_PORT;
}

const endpoint = (port: number) => `http://127.0.0.1:${port}/mcp`;

export function connectCommand(port: number, token: string): string {
  return `claude mcp add --transport http --scope user brevane ${endpoint(port)} --header "Authorization: Bearer ${token}"`;
}

export const DISCONNECT_COMMAND = 'claude mcp remove brevane --scope user';

export function projectConfig(port: number): string {
  const config = {
    mcpServers: {
      brevane: { type: 'http', url: endpoint(port), headers: { Authorization: 'Bearer ${BREVANE_MCP_TOKEN}' } },
    },
  };
  return JSON.stringify(config, null, 2);
}

export function desktopConfig(port: number): string {
  const config = {
    mcpServers: {
      brevane: {
        command: 'npx',
        args: ['-y', 'mcp-remote', endpoint(port), '--header', 'Authorization: Bearer ${BREVANE_MCP_TOKEN}'],
        env: { BREVANE_MCP_TOKEN: '<paste the token from the Token section above>' },
      },
    },
  };
  return JSON.stringify(config, null, 2);
}

/** "just now", "59s ago", "2m ago", "1d ago": each step rounded, halves up. */
export function relativeTime(at: number, now: number = Date.now()): string {
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 5) return 'just now';
  if (s < 60) return `${s}s ago`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.round(h / 24)}d ago`;
}

/** The port field's text as a port, or null when it is not one. */
export function parsePort(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return Number.isInteger(n) && n >= MCP_PORT_MIN && n <= MCP_PORT_MAX ? n : null;
}
