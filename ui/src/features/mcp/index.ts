export { useMcpSettingsStore } from './useMcpSettingsStore';
export { useMcpActivityStore, MCP_ACTIVITY_LIMIT, type McpActivityEntry } from './activity';
export * from './bridge';
export type { CallOutcome } from './api';
