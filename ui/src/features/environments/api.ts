import { invoke } from '@/platform/invoke';

// The native environment commands; the only file of this feature that calls them.

export interface EnvironmentRow {
  id: string;
  workspace_id: string | null;
  name: string;
  is_global?: boolean;
  sort_order?: number;
  variables: { id: string; key: string; value: string; secret: boolean; enabled: boolean; sort_order: number }[];
}

export interface SaveEnvironmentArgs {
  id: string;
  workspaceId: string;
  name: string;
  isGlobal: boolean;
  variables: { key: string; value: string; secret: boolean; enabled: boolean; sortOrder: number }[];
}

export const environmentApi = {
  loadEnvironments: (workspaceId: string) => (invoke('load_environments', { workspaceId }) as Promise<EnvironmentRow[]>),
  saveEnvironment: (args: SaveEnvironmentArgs) => invoke('save_environment', { args }),
  deleteEnvironment: (id: string) => invoke('delete_environment', { id }),
};
