import { registerPrompt, registerResource, registerTool, type ToolDefinition } from './host/registry';
import { collectionDeleteTools, collectionWriteTools } from './tools/collectionWrite';
import { cookieTools } from './tools/cookies';
import { databaseTools } from './tools/database';
import { documentTools, settingsTools } from './tools/documents';
import { environmentDeleteTools, environmentReadTools, environmentWriteTools } from './tools/environments';
import { executionTools } from './tools/execution';
import { historyReadTools, historyWriteTools, snapshotDeleteTools } from './tools/history';
import { prompts, resources } from './tools/resources';
import { loadTestTools } from './tools/loadTests';
import { mockTools } from './tools/mocks';
import { tunnelTools } from './tools/tunnels';
import { verifiedTargetTools } from './tools/verifiedTargets';
import { workspaceReadTools } from './tools/workspaceRead';

// Every tool in the order assistants see them: reads, writes, deletes, runs,
// documents and settings, then the other areas' tools.

export const TOOL_ORDER = [
  'list_workspaces', 'get_workspace_tree', 'get_request', 'get_folder', 'list_environments', 'get_environment', 'get_history', 'list_snapshots', 'get_snapshot', 'generate_code', 'get_script_api_reference',
  'create_collection', 'create_folder', 'update_folder', 'create_request', 'update_request', 'move_node', 'create_environment', 'update_environment_variables', 'set_active_environment', 'import_collection', 'export_collection',
  'delete_request', 'delete_folder', 'delete_environment', 'delete_snapshot',
  'execute_request', 'execute_adhoc_request', 'run_collection', 'create_snapshot', 'compare_with_snapshot',
  'create_document', 'get_document', 'update_document', 'get_effective_settings', 'update_workspace_settings',
  'list_mocks', 'get_mock', 'get_mock_logs', 'create_mock', 'update_mock', 'create_mock_scenario', 'update_mock_scenario', 'start_mock', 'stop_mock', 'delete_mock_scenario', 'delete_mock',
  'list_tunnels', 'get_tunnel', 'create_tunnel', 'update_tunnel', 'start_tunnel', 'stop_tunnel', 'get_tunnel_traffic', 'get_tunnel_request', 'replay_tunnel_request', 'clear_tunnel_traffic', 'delete_tunnel',
  'list_verified_targets', 'check_target_verification', 'start_target_verification', 'verify_target', 'delete_verified_target',
  'create_load_test', 'update_load_test', 'run_load_test', 'stop_load_test', 'get_load_test_result',
  'delete_history_entry', 'clear_history', 'list_test_runs', 'get_test_run', 'list_cookies', 'delete_cookies',
  'db_list_data_sources', 'db_describe', 'db_query_readonly',
];

export function allTools(): ToolDefinition[] {
  return [
    ...workspaceReadTools,
    ...environmentReadTools,
    ...historyReadTools,
    ...collectionWriteTools,
    ...environmentWriteTools,
    ...collectionDeleteTools,
    ...environmentDeleteTools,
    ...snapshotDeleteTools,
    ...executionTools,
    ...documentTools,
    ...settingsTools,
    ...mockTools,
    ...tunnelTools,
    ...verifiedTargetTools,
    ...loadTestTools,
    ...historyWriteTools,
    ...cookieTools,
    ...databaseTools,
  ];
}

export function defineCatalogue(): void {
  const byName = new Map(allTools().map((t) => [t.name, t]));
  for (const name of TOOL_ORDER) {
    const tool = byName.get(name);
    if (!tool) throw new Error(`The tool ${name} has no definition`);
    registerTool(tool);
  }
  for (const r of resources) registerResource(r);
  for (const p of prompts) registerPrompt(p);
}
