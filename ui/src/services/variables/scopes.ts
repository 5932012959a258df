import { useMemo, useRef } from 'react';
import { create } from 'zustand';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { collectionVariableMap, isDynamicVariable, layerScopes, DYNAMIC_VARIABLES, type VariableMap, type VariableRow } from './engine';
import { collectionTree } from './sources';

// The variable map of a request: its collection's variables, the active
// environment's and the workspace's vault references, and where a name
// comes from for the peek.

export interface VaultReference {
  value: string;
  vaultId: string;
  vaultName: string;
}

interface VaultReferenceCache {
  byWorkspace: Record<string, Record<string, VaultReference>>;
  version: Record<string, number>;
}

/** Vault references per workspace; the vault feature fills it with `setVaultReferences`. */
export const useVaultSecretsVersionStore = create<VaultReferenceCache>()(() => ({ byWorkspace: {}, version: {} }));

export function setVaultReferences(workspaceId: string, refs: Record<string, VaultReference>): void {
  useVaultSecretsVersionStore.setState((s) => ({
    byWorkspace: { ...s.byWorkspace, [workspaceId]: refs },
    version: { ...s.version, [workspaceId]: (s.version[workspaceId] ?? 0) + 1 },
  }));
}

export function clearVaultReferences(): void {
  useVaultSecretsVersionStore.setState((s) => {
    const version: Record<string, number> = { ...s.version, '': (s.version[''] ?? 0) + 1 };
    for (const ws of Object.keys(s.byWorkspace)) version[ws] = (version[ws] ?? 0) + 1;
    return { byWorkspace: {}, version };
  });
}

export function vaultVariableMap(workspaceId: string | null | undefined): VariableMap {
  const refs = useVaultSecretsVersionStore.getState().byWorkspace[workspaceId ?? ''] ?? {};
  return Object.fromEntries(Object.entries(refs).map(([k, v]) => [k, v.value]));
}

export function collectionRootOf(nodeId: string | null | undefined) {
  if (!nodeId) return undefined;
  const s = collectionTree().getState();
  const root = s.getRootId(nodeId);
  return root ? s.getNode(root) : undefined;
}

export function mergeVariableScopes(collection: VariableMap, environment: VariableMap, workspaceId?: string | null) {
  return layerScopes(collection, environment, vaultVariableMap(workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId));
}

export function currentVariables(nodeId?: string | null, workspaceId?: string | null): VariableMap {
  return mergeVariableScopes(
    collectionVariableMap(collectionRootOf(nodeId)?.variables),
    useEnvironmentStore.getState().getActiveVariables(),
    workspaceId,
  );
}

/**
 * The names marked secret in the scopes of a request: the active
 * environment's and its collection's. A name counts when any scope marks
 * it, even where another scope's value wins: masking too much is safe.
 */
export function secretVariableNames(nodeId?: string | null): string[] {
  const names = new Set<string>();
  const envs = useEnvironmentStore.getState();
  const env = envs.environments.find((e) => e.id === envs.activeEnvironmentId);
  for (const [name, v] of Object.entries(env?.variables ?? {})) if (v.secret === true) names.add(name.trim());
  for (const v of collectionRootOf(nodeId)?.variables ?? []) if (v.secret === true && (v.key ?? '').trim()) names.add((v.key ?? '').trim());
  return [...names];
}

export class EnvironmentNotFoundError extends Error {
  constructor(id: string) {
    super(`not_found: no environment matching "${id}"`);
    this.name = 'EnvironmentNotFoundError';
  }
}

export function variablesForEnvironment(nodeId: string | null | undefined, workspaceId: string | null, selector: string) {
  const envs = useEnvironmentStore.getState();
  let env;
  if (selector === 'active') env = envs.environments.find((e) => e.id === envs.activeEnvironmentId);
  else {
    env = envs.environments.find((e) => e.id === selector);
    if (!env) throw new EnvironmentNotFoundError(selector);
  }
  const envMap: VariableMap = {};
  for (const [k, v] of Object.entries(env?.variables ?? {})) if (v.enabled !== false) envMap[k] = v.value;
  return mergeVariableScopes(collectionVariableMap(collectionRootOf(nodeId)?.variables), envMap, workspaceId);
}

/** The map for a screen, recomputed only when one of its inputs changes. */
export function useVariableMap(nodeId?: string | null, workspaceId?: string | null): VariableMap {
  const rootVars = collectionTree()((s) => {
    if (!nodeId) return undefined;
    const root = s.getRootId(nodeId);
    return root ? s.nodes.find((n) => n.id === root)?.variables : undefined;
  });
  const environments = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const ws = useWorkspaceStore((s) => workspaceId ?? s.activeWorkspaceId);
  const vaultVersion = useVaultSecretsVersionStore((s) => s.version[ws ?? ''] ?? 0);
  const vaultRefs = useVaultSecretsVersionStore((s) => s.byWorkspace[ws ?? '']);
  return useMemo(
    () => sharedVariableMap([rootVars, environments, activeId, ws, vaultVersion, vaultRefs]),
    [rootVars, environments, activeId, ws, vaultVersion, vaultRefs],
  );
}

/**
 * The map of a field's scopes as the stores hold it now, shared with every
 * field that asks with the same inputs: built again only when one of its
 * sources is a new object. Read-only, as the callers share it.
 */
export function sharedVariablesNow(nodeId: string | null | undefined, workspaceId: string | null | undefined): VariableMap {
  const tree = collectionTree().getState();
  const root = nodeId ? tree.getRootId(nodeId) : undefined;
  const rootVars = root ? tree.getNode(root)?.variables : undefined;
  const envs = useEnvironmentStore.getState();
  const ws = workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId;
  const vault = useVaultSecretsVersionStore.getState();
  return sharedVariableMap([rootVars, envs.environments, envs.activeEnvironmentId, ws, vault.version[ws ?? ''] ?? 0, vault.byWorkspace[ws ?? '']]);
}

/**
 * Which of `names` the scopes define, as a map whose values are empty: what a
 * field needs to colour its references. A field subscribes to that answer
 * alone, so a key typed into one of 200 variables redraws no other field
 * unless a name it shows comes or goes. Callers that need values use
 * `currentVariables` when they need them.
 */
export function useDefinedVariables(names: readonly string[], nodeId?: string | null, workspaceId?: string | null): VariableMap {
  // The four subscriptions below each ask at every drawing: the answer is worked out once while the
  // stores and the names are the same objects.
  const last = useRef<{ inputs: readonly unknown[]; answer: string } | null>(null);
  const defined = () => {
    if (!names.length) return '';
    const inputs = [names, nodeId, workspaceId, collectionTree().getState(), useEnvironmentStore.getState(), useVaultSecretsVersionStore.getState(), useWorkspaceStore.getState()];
    if (last.current?.inputs.every((v, i) => v === inputs[i])) return last.current.answer;
    const map = sharedVariablesNow(nodeId, workspaceId);
    const answer = names.filter((n) => Object.prototype.hasOwnProperty.call(map, n)).join('\u0000');
    last.current = { inputs, answer };
    return answer;
  };
  // Each store's change reads the same answer; a field redraws only when it changes.
  const a = collectionTree()(defined);
  const b = useEnvironmentStore(defined);
  const c = useVaultSecretsVersionStore(defined);
  const d = useWorkspaceStore(defined);
  const key = a === b && b === c && c === d ? a : defined();
  return useMemo(() => Object.fromEntries(key ? key.split('\u0000').map((n) => [n, '']) : []) as VariableMap, [key]);
}

// The maps lately built, by their inputs: every field of a screen asks for the
// same map, and building it once per field made a key typed into a list of
// variables cost the square of their number.
const recentMaps: { inputs: readonly unknown[]; map: VariableMap }[] = [];

function sharedVariableMap(inputs: readonly [VariableRow[] | undefined, unknown, unknown, string | null | undefined, number, unknown]): VariableMap {
  const hit = recentMaps.find((e) => e.inputs.every((v, i) => v === inputs[i]));
  if (hit) return hit.map;
  const map = mergeVariableScopes(collectionVariableMap(inputs[0]), useEnvironmentStore.getState().getActiveVariables(), inputs[3]);
  recentMaps.unshift({ inputs, map });
  if (recentMaps.length > 4) recentMaps.pop();
  return map;
}

export interface VariableLookup {
  name: string;
  value: string;
  scope: 'environment' | 'collection' | 'dynamic' | 'vault' | 'unknown';
  secret?: boolean;
  enabled?: boolean;
  environmentId?: string;
  environmentName?: string;
  collectionRootId?: string;
  collectionName?: string;
  vaultId?: string;
  vaultName?: string;
}

export function lookupVariable(rawName: string, nodeId?: string | null, workspaceId?: string | null): VariableLookup {
  const name = rawName.trim();
  const ws = workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId;
  if (name.startsWith('vault:')) {
    const ref = useVaultSecretsVersionStore.getState().byWorkspace[ws ?? '']?.[name];
    return ref
      ? { name, value: ref.value, scope: 'vault', secret: true, vaultId: ref.vaultId, vaultName: ref.vaultName }
      : { name, value: '', scope: 'unknown' };
  }
  if (isDynamicVariable(name)) {
    const entry = DYNAMIC_VARIABLES.find((d) => d.name.toLowerCase() === name.toLowerCase());
    return { name, value: entry?.description ?? '', scope: 'dynamic' };
  }
  const envs = useEnvironmentStore.getState();
  const env = envs.environments.find((e) => e.id === envs.activeEnvironmentId);
  const ev = env ? Object.values(env.variables ?? {}).find((v) => v.key === name && v.enabled !== false) : undefined;
  if (env && ev)
    return { name, value: ev.value, scope: 'environment', secret: ev.secret === true, enabled: true, environmentId: env.id, environmentName: env.name };
  const root = collectionRootOf(nodeId);
  const cv = root?.variables?.find((v) => (v.key ?? '').trim() === name && v.enabled !== false);
  if (root && cv)
    return {
      name,
      value: cv.value ?? '',
      scope: 'collection',
      enabled: cv.enabled !== false,
      secret: cv.secret === true,
      collectionRootId: root.id,
      collectionName: root.name,
    };
  return { name, value: '', scope: 'unknown' };
}
