import { workspaceApi } from './api';
import { newId } from '@/components/keyValue/rows';
import { accountSuffix } from '@/stores/persisted';
import { settingsService } from '@/services/settingsService';
import { useWorkspaceStore, type Workspace } from '@/stores/useWorkspaceStore';
import { filterFolderSettings } from './model/itemData';
import { defaultWorkspaceId } from './model/defaultWorkspace';

// The workspaces of an account: loading them with the remembered active one,
// the default workspace of an account that has none (the same one on every
// device, see model/defaultWorkspace), and saving.

export const ACTIVE_WORKSPACE_PREFIX = 'active_workspace_';

interface WorkspaceRow {
  id: string;
  name: string;
  description?: string | null;
  created_at?: number;
  visibility?: string | null;
  team_id?: string | null;
  account_id?: string | null;
  settings?: string | null;
}

export function toUiWorkspace(row: WorkspaceRow): Workspace {
  let settings: Workspace['settings'];
  try {
    settings = row.settings ? filterFolderSettings(JSON.parse(row.settings)) : undefined;
  } catch {
    settings = undefined;
  }
  const visibility = row.visibility === 'public' || row.visibility === 'team' ? row.visibility : 'personal';
  return {
    id: row.id,
    name: row.name,
    description: row.description ?? null,
    createdAt: row.created_at,
    visibility,
    teamId: row.team_id ?? null,
    accountId: row.account_id ?? null,
    ...(settings ? { settings } : {}),
  };
}

export function saveWorkspace(w: Workspace): Promise<void> {
  return workspaceApi
    .saveWorkspace({
      id: w.id,
      name: w.name,
      description: w.description ?? null,
      visibility: w.visibility ?? 'personal',
      teamId: w.teamId ?? null,
      accountId: w.accountId ?? null,
      // The command takes the settings as JSON text; absent settings keep the stored ones.
      settings: w.settings === undefined ? null : JSON.stringify(w.settings ?? {}),
    })
    .then(() => undefined);
}

export async function rememberActiveWorkspace(accountId: string | null, workspaceId: string | null): Promise<void> {
  await settingsService.setSetting(ACTIVE_WORKSPACE_PREFIX + accountSuffix(accountId), workspaceId ?? '');
}

export async function loadAccountWorkspaces(accountId: string | null, opts: { createDefaultIfEmpty?: boolean } = {}) {
  const rows = (await (workspaceApi.loadWorkspaces(accountId) as Promise<WorkspaceRow[]>)) ?? [];
  if (rows.length === 0 && opts.createDefaultIfEmpty) {
    const id = (accountId ? await defaultWorkspaceId(accountId) : null) ?? newId();
    const ws: Workspace = { id, name: 'My Workspace', visibility: 'personal', accountId, createdAt: Date.now() };
    await saveWorkspace(ws);
    useWorkspaceStore.getState().loadWorkspaces([ws], ws.id);
    await rememberActiveWorkspace(accountId, ws.id).catch(() => {});
    return;
  }
  const list = rows.map(toUiWorkspace);
  const remembered = ((await settingsService.getSetting(ACTIVE_WORKSPACE_PREFIX + accountSuffix(accountId)).catch(() => null)) ?? '').trim();
  const active = list.some((w) => w.id === remembered) ? remembered : (list[0]?.id ?? null);
  useWorkspaceStore.getState().loadWorkspaces(list, active);
}
