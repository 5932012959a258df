import { invoke } from '@/platform/invoke';
import type { CommandArgs } from '@/platform/commands.gen';

// The native change-log commands the sync screens call, one function each.

export const syncApi = {
  changelogList: (workspaceId: string) => invoke('changelog_list', { workspaceId }),
  changelogUnpublished: (workspaceId: string) => invoke('changelog_unpublished', { workspaceId }),
  adoptServer: (args: CommandArgs['sync_adopt_server']) => invoke('sync_adopt_server', args),
  unpushedKeys: (workspaceId: string) => invoke('changelog_unpushed_keys', { workspaceId }),
  loadWorkspaces: (accountId: string) => invoke('load_workspaces', { accountId }),
};
