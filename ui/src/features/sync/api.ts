import { invoke } from '@/platform/invoke';
import type { CommandArgs } from '@/platform/commands.gen';

// The native change-log and sync commands, one function each; the records
// the team server answers with go as they came (the commands read its keys).

export const syncApi = {
  changelogList: (workspaceId: string) => invoke('changelog_list', { workspaceId }),
  changelogUnpublished: (workspaceId: string) => invoke('changelog_unpublished', { workspaceId }),
  adoptServer: (args: CommandArgs['sync_adopt_server']) => invoke('sync_adopt_server', args),
  unpushedKeys: (workspaceId: string) => invoke('changelog_unpushed_keys', { workspaceId }),
  loadWorkspaces: (accountId: string) => invoke('load_workspaces', { accountId }),
  applyAuthorDrafts: (args: CommandArgs['sync_apply_author_drafts']) => invoke('sync_apply_author_drafts', args),
  applyPublished: (args: CommandArgs['sync_apply_published']) => invoke('sync_apply_published', args),
  bootstrap: (args: CommandArgs['changelog_bootstrap']) => invoke('changelog_bootstrap', args),
  conflictInfo: (args: CommandArgs['sync_conflict_info']) => invoke('sync_conflict_info', args),
  conflictsList: (args: CommandArgs['sync_conflicts_list']) => invoke('sync_conflicts_list', args),
  importSnapshot: (args: CommandArgs['sync_import_snapshot']) => invoke('sync_import_snapshot', args),
  markPublished: (args: CommandArgs['changelog_mark_published']) => invoke('changelog_mark_published', args),
  markPublishedDeleted: (args: CommandArgs['changelog_mark_published_deleted']) => invoke('changelog_mark_published_deleted', args),
  markPushed: (args: CommandArgs['changelog_mark_pushed']) => invoke('changelog_mark_pushed', args),
  maxPushedRowId: (args: CommandArgs['changelog_max_pushed_row_id']) => invoke('changelog_max_pushed_row_id', args),
  pendingDiscards: (args: CommandArgs['changelog_pending_discards']) => invoke('changelog_pending_discards', args),
  rebase: (args: CommandArgs['changelog_rebase']) => invoke('changelog_rebase', args),
  recordServerConflicts: (args: CommandArgs['sync_record_server_conflicts']) => invoke('sync_record_server_conflicts', args),
  seedWorkspaceState: (args: CommandArgs['sync_seed_workspace_state']) => invoke('sync_seed_workspace_state', args),
  stateList: (args: CommandArgs['sync_state_list']) => invoke('sync_state_list', args),
  unpushed: (args: CommandArgs['changelog_unpushed']) => invoke('changelog_unpushed', args),
};
