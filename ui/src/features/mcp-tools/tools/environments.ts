import { addEnvironment, closeOrphanEnvironmentTabs, removeEnvironment, toUiEnvironment, updateEnvironment } from '@/features/environments';
import { showNotification } from '@/stores/useNotificationStore';
import { useEnvironmentStore, type Environment, type UiEnvironmentVariable } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { mcpToolsApi, type EnvironmentRow } from '../api';
import { notFound } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, toolResult } from '../host/result';
import { bool, idArg, obj, str, workspaceIdArg } from './schemas';

// Environments and their variables, through the environment store the
// environment screens use. Secret values never leave masked reads; a masked
// value written back keeps the stored one.

const activeWs = () => useWorkspaceStore.getState().activeWorkspaceId;
const storeEnv = (id: string) => useEnvironmentStore.getState().environments.find((e) => e.id === id);

export async function loadWorkspaceEnvironments(workspaceId: string): Promise<Environment[]> {
  const rows = await mcpToolsApi.loadEnvironments(workspaceId);
  return (rows ?? []).map((r) => toUiEnvironment({ ...r, workspace_id: r.workspace_id ?? workspaceId, variables: sortedVars(r) } as never, workspaceId));
}

const sortedVars = (r: EnvironmentRow) => [...(r.variables ?? [])].sort((a, b) => (a.sort_order ?? 0) - (b.sort_order ?? 0));

/** An environment of the active workspace first, then of the other workspaces in store order. */
export async function findEnvironmentAnywhere(id: string): Promise<{ env: EnvironmentRow; workspaceId: string }> {
  const ws = useWorkspaceStore.getState();
  const order = [ws.activeWorkspaceId, ...ws.workspaces.map((w) => w.id).filter((w) => w !== ws.activeWorkspaceId)].filter((w): w is string => !!w);
  for (const w of order) {
    const rows = await mcpToolsApi.loadEnvironments(w);
    const env = (rows ?? []).find((e) => e.id === id);
    if (env) return { env, workspaceId: w };
  }
  throw notFound(`No such environment: ${id}`);
}

export async function readEnvironment(id: string) {
  const { env, workspaceId } = await findEnvironmentAnywhere(id);
  return {
    id: env.id,
    workspaceId: env.workspace_id ?? workspaceId,
    name: env.name,
    isGlobal: env.is_global === true,
    variables: sortedVars(env).map((v) => ({ key: v.key, value: v.secret ? MASK : v.value, secret: v.secret === true, enabled: v.enabled !== false })),
  };
}

interface VariableInput {
  key?: unknown;
  value?: unknown;
  secret?: unknown;
  enabled?: unknown;
}
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const entriesOf = (v: unknown): [string, VariableInput][] =>
  isObject(v) ? Object.entries(v).map(([k, x]) => [k, (isObject(x) ? x : {}) as VariableInput]) : [];

const variablesSchema = {
  type: 'object',
  description: 'Variables keyed by name, e.g. {"baseUrl": {"value": "https://api.example.com"}}',
  additionalProperties: obj(
    {
      key: str('Defaults to the map key.'),
      value: str('Pass "***" to keep an existing secret value unchanged.'),
      secret: bool('Masked in every MCP read. Defaults to false (or the existing value).'),
      enabled: bool('Defaults to true (or the existing value).'),
    },
    ['value'],
  ),
};

const inActiveStore = (id: string) => {
  const env = storeEnv(id);
  if (!env) throw notFound(`No such environment: ${id}`);
  return env;
};

export const environmentReadTools: ToolDefinition[] = [
  {
    name: 'list_environments',
    description: 'Lists environments for a workspace (defaults to the active one), and which one is active.',
    inputSchema: obj({ workspaceId: workspaceIdArg }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const rows = (await mcpToolsApi.loadEnvironments(workspaceId)) ?? [];
      const active = workspaceId === activeWs() ? useEnvironmentStore.getState().activeEnvironmentId : null;
      return toolResult({
        workspaceId,
        activeEnvironmentId: active,
        environments: rows.map((e) => ({ id: e.id, name: e.name, isGlobal: e.is_global === true, isActive: e.id === active, variableCount: (e.variables ?? []).length })),
      });
    },
  },
  {
    name: 'get_environment',
    description: "Reads one environment's variables. Secret values are always masked, regardless of caller.",
    inputSchema: obj({ environmentId: idArg('Id of the environment (from list_environments).') }, ['environmentId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await readEnvironment(String(args.environmentId)));
    },
  },
];

export const environmentWriteTools: ToolDefinition[] = [
  {
    name: 'create_environment',
    description: 'Creates a new environment in a workspace (defaults to the active one).',
    inputSchema: obj({ workspaceId: workspaceIdArg, name: str(undefined, { minLength: 1 }), variables: variablesSchema }, ['name']),
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const name = String(args.name);
      const variables: Record<string, UiEnvironmentVariable> = {};
      for (const [mapKey, v] of entriesOf(args.variables)) {
        const key = typeof v.key === 'string' && v.key.trim() ? v.key.trim() : mapKey;
        variables[key] = { key, value: typeof v.value === 'string' ? v.value : '', secret: v.secret === true, enabled: v.enabled !== false };
      }
      let id: string;
      if (workspaceId === activeWs()) id = addEnvironment({ name, variables });
      else {
        id = crypto.randomUUID();
        await mcpToolsApi.saveEnvironment({
          id,
          workspaceId,
          name,
          isGlobal: false,
          variables: Object.values(variables).map((v, i) => ({ ...v, sortOrder: i })),
        });
      }
      showNotification(`AI created environment "${name}"`);
      return toolResult({ id, workspaceId, name, variableCount: Object.keys(variables).length });
    },
  },
  {
    name: 'update_environment_variables',
    description:
      'Merges the given variables into an environment (adds/overwrites by key). A variable whose value is exactly "***" keeps its existing stored value unchanged (the mask placeholder from get_environment is never written back as a real secret).',
    inputSchema: obj({ environmentId: idArg('Id of an environment in the active workspace.'), variables: variablesSchema }, ['environmentId', 'variables']),
    handler: async (args) => {
      requireWorkspaceContext();
      const env = inActiveStore(String(args.environmentId));
      const next: Record<string, UiEnvironmentVariable> = { ...(env.variables ?? {}) };
      for (const [k, v] of entriesOf(args.variables)) {
        const existing = env.variables?.[k];
        const given = typeof v.value === 'string' ? v.value : undefined;
        const value = given === MASK && existing ? existing.value : (given ?? existing?.value ?? '');
        next[k] = {
          key: typeof v.key === 'string' && v.key ? v.key : k,
          value,
          secret: typeof v.secret === 'boolean' ? v.secret : (existing?.secret ?? false),
          enabled: typeof v.enabled === 'boolean' ? v.enabled : (existing?.enabled ?? true),
        };
      }
      await updateEnvironment(env.id, { variables: next });
      showNotification(`AI updated environment "${env.name}"`);
      return toolResult({ id: env.id, variableCount: Object.keys(next).length });
    },
  },
  {
    name: 'set_active_environment',
    description: 'Sets the active environment for the current workspace.',
    inputSchema: obj({ environmentId: idArg('Id of an environment in the active workspace.') }, ['environmentId']),
    handler: (args) => {
      requireWorkspaceContext();
      const env = inActiveStore(String(args.environmentId));
      useEnvironmentStore.getState().setActiveEnvironment(env.id);
      showNotification(`AI activated environment "${env.name}"`);
      return toolResult({ activeEnvironmentId: env.id });
    },
  },
];

export const environmentDeleteTools: ToolDefinition[] = [
  {
    name: 'delete_environment',
    description: 'Deletes an environment.',
    inputSchema: obj({ environmentId: idArg('Id of the environment.') }, ['environmentId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      const { workspaceId } = requireWorkspaceContext();
      const id = String(args.environmentId);
      const env = storeEnv(id);
      if (env) {
        removeEnvironment(id);
        closeOrphanEnvironmentTabs(workspaceId);
      } else await mcpToolsApi.deleteEnvironment(id);
      showNotification(env ? `AI deleted environment "${env.name}"` : 'AI deleted environment');
      return toolResult({ id, deleted: true });
    },
  },
];
