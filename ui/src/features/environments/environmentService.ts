import { newId } from '@/components/keyValue/rows';
import { settingsService } from '@/services/settingsService';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore, type Environment, type UiEnvironmentVariable } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { environmentApi, type EnvironmentRow, type SaveEnvironmentArgs } from './api';
import { downloadBlob } from '@/platform/download';

// The environments of the active workspace: filling the store, and every
// change made in the UI first and then saved without waiting.

export const ACTIVE_ENVIRONMENT_PREFIX = 'active_environment_';

export function toUiEnvironment(row: EnvironmentRow, workspaceId: string): Environment {
  const variables: Record<string, UiEnvironmentVariable> = {};
  for (const v of row.variables ?? [])
    variables[v.key] = { key: v.key, value: v.value, secret: v.secret, enabled: v.enabled };
  return { id: row.id, name: row.name, workspaceId: row.workspace_id ?? workspaceId, isGlobal: row.is_global === true, variables };
}

/** What a save sends. The global mark goes along so a first save does not clear it. */
export function saveArgsOf(env: Environment): SaveEnvironmentArgs {
  return {
    id: env.id,
    workspaceId: env.workspaceId ?? '',
    name: env.name,
    isGlobal: env.isGlobal === true,
    variables: Object.values(env.variables ?? {}).map((v, i) => ({
      key: v.key,
      value: v.value ?? '',
      secret: v.secret === true,
      enabled: v.enabled !== false,
      sortOrder: i,
    })),
  };
}

export function persistEnvironment(env: Environment): Promise<void> {
  return environmentApi.saveEnvironment(saveArgsOf(env)).then(
    () => undefined,
    (err) => {
      console.warn('Failed to persist environment:', err);
      throw err instanceof Error ? err : new Error(String(err));
    },
  );
}

const store = () => useEnvironmentStore.getState();

export async function hydrateEnvironments(workspaceId: string): Promise<void> {
  const rows = await environmentApi.loadEnvironments(workspaceId);
  const list = (rows ?? []).map((r) => toUiEnvironment(r, workspaceId));
  useEnvironmentStore.setState({ environments: list });
  const remembered = ((await settingsService.getSetting(ACTIVE_ENVIRONMENT_PREFIX + workspaceId)) ?? '').trim();
  useEnvironmentStore.setState({ activeEnvironmentId: list.some((e) => e.id === remembered) ? remembered : null });
  closeOrphanEnvironmentTabs(workspaceId);
}

/**
 * Closes the environment tabs whose environment is gone (deleted here, or by a
 * sync from another device); tabs of another workspace are left alone, and a
 * tab that does not say its workspace gets this one.
 */
export function closeOrphanEnvironmentTabs(workspaceId: string | null): number {
  const tabs = useRequestTabsStore.getState();
  const known = new Set(store().environments.map((e) => e.id));
  let closed = 0;
  for (const tab of [...tabs.tabs]) {
    if (tab.kind !== 'environment') continue;
    const envId = tab.meta?.environmentId;
    const tabWs = tab.meta?.workspaceId;
    if (typeof envId === 'string' && envId) {
      if (typeof tabWs === 'string' && tabWs && tabWs !== workspaceId) continue;
      if (known.has(envId)) {
        if (!(typeof tabWs === 'string' && tabWs) && workspaceId) useRequestTabsStore.getState().patchTabMeta(tab.id, { workspaceId });
        continue;
      }
    }
    useRequestTabsStore.getState().removeTab(tab.id);
    closed++;
  }
  if (closed > 0) console.info('[Brevane RequestTabs] Closed orphan environment tabs:', closed);
  return closed;
}

let remembering = false;
/** Remembers every choice of the active environment for the active workspace. */
export function rememberActiveEnvironment(): void {
  if (remembering) return;
  remembering = true;
  useEnvironmentStore.subscribe((s, prev) => {
    if (s.activeEnvironmentId === prev.activeEnvironmentId) return;
    const ws = useWorkspaceStore.getState().activeWorkspaceId;
    if (!ws) return;
    void settingsService.setSetting(ACTIVE_ENVIRONMENT_PREFIX + ws, s.activeEnvironmentId ?? '').catch(() => {});
  });
}

export function addEnvironment(fields: { name: string; variables?: Record<string, UiEnvironmentVariable> }): string {
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (!ws) throw new Error('Cannot create an environment without an active workspace');
  const env: Environment = { id: newId(), workspaceId: ws, name: fields.name, variables: { ...(fields.variables ?? {}) } };
  useEnvironmentStore.setState((s) => ({ environments: [...s.environments, env] }));
  void persistEnvironment(env).catch(() => {});
  return env.id;
}

export function updateEnvironment(id: string, changes: Partial<Omit<Environment, 'id'>>): Promise<void> {
  const env = store().environments.find((e) => e.id === id);
  if (!env) return Promise.resolve();
  const next = { ...env, ...changes, id };
  useEnvironmentStore.setState((s) => ({ environments: s.environments.map((e) => (e.id === id ? next : e)) }));
  return persistEnvironment(next);
}

export function duplicateEnvironment(id: string): string | null {
  const env = store().environments.find((e) => e.id === id);
  if (!env) return null;
  const copy: Environment = { ...env, id: newId(), name: `${env.name} (Copy)`, isGlobal: false, variables: { ...env.variables } };
  useEnvironmentStore.setState((s) => ({ environments: [...s.environments, copy] }));
  void persistEnvironment(copy).catch(() => {});
  return copy.id;
}

export function deleteEnvironment(id: string): void {
  useEnvironmentStore.setState((s) => ({
    environments: s.environments.filter((e) => e.id !== id),
    activeEnvironmentId: s.activeEnvironmentId === id ? null : s.activeEnvironmentId,
  }));
  void environmentApi.deleteEnvironment(id).catch((err) => console.warn('Failed to delete environment:', err));
}
export const removeEnvironment = deleteEnvironment;

export interface EnvironmentFile {
  name: string;
  variables: Record<string, UiEnvironmentVariable>;
}

/** The environment as a file to hand out: secret values never leave with it. */
export function exportEnvironment(id: string): EnvironmentFile | null {
  const env = store().environments.find((e) => e.id === id);
  if (!env) return null;
  const variables: Record<string, UiEnvironmentVariable> = {};
  for (const [name, v] of Object.entries(env.variables ?? {}))
    variables[name] = v.secret ? { key: v.key, value: '', secret: true } : { ...v };
  return { name: env.name, variables };
}

/** Adds an environment read from a file; it does not become active. */
export function importEnvironment(file: { name?: string; variables?: Record<string, Partial<UiEnvironmentVariable>> }): string {
  if (!useWorkspaceStore.getState().activeWorkspaceId) throw new Error('Cannot import an environment without an active workspace');
  const variables: Record<string, UiEnvironmentVariable> = {};
  for (const [name, v] of Object.entries(file.variables ?? {}))
    variables[name] = { key: v?.key ?? name, value: v?.value ?? '', secret: v?.secret ?? false, enabled: v?.enabled !== false };
  return addEnvironment({ name: file.name || 'Imported', variables });
}

/** Offers a JSON document as a download named after the environment. */
export function downloadEnvironmentFile(file: EnvironmentFile): void {
  downloadBlob(new Blob([JSON.stringify(file, null, 2)], { type: 'application/json' }), `${file.name || 'environment'}.json`);
}

/** Writes one value into an environment, waiting for the save. */
export async function setEnvironmentVariable(
  environmentId: string,
  name: string,
  value: string,
  options: { enable?: boolean } = {},
): Promise<void> {
  const env = store().environments.find((e) => e.id === environmentId);
  const key = name.trim();
  if (!env || !key) return;
  const prev = env.variables?.[key];
  const variables = {
    ...env.variables,
    [key]: { ...prev, key, value, secret: prev?.secret ?? false, enabled: options.enable ? true : (prev?.enabled ?? true) },
  };
  await updateEnvironment(environmentId, { variables });
}
