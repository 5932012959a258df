// Team sync: the engine that pushes, publishes and pulls, linking and first
// sync, teams and invitations, and the status the views show.
export { registerSync } from './register';
export {
  startSyncEngine,
  resetSyncEngine,
  pushIfLinked,
  pushWorkspace,
  publishWorkspace,
  pullAndReport,
  keepMine,
  takeServer,
  refreshConflicts,
  reloadTabFromItem,
  isSyncPaused,
  friendlySyncError,
} from './engine';
export { useSyncStatusStore, useUnpushedStore, entityKey, type SyncConflict, type SyncStatus } from './useSyncStatusStore';
export { useOrgStore, useTeamsStore, loadTeamsFromServer, teamLabel, canManage, type Organization, type Team, type TeamEntry } from './useOrgStore';
export {
  createWorkspace,
  linkWorkspace,
  pullServerWorkspace,
  findLocalWorkspaceForServer,
  addWorkspace,
  updateWorkspace,
  MissingTeamError,
  type CreateRequest,
} from './linking';
export { SyncHeaderButtons } from './components/SyncHeaderButtons';
export { SyncBanner } from './components/SyncBanner';
export { TeamsMenu } from './components/TeamsMenu';
export { ConflictResolutionDialog, type ConflictView } from './components/ConflictResolutionDialog';
export { ConfirmDialog } from './components/ConfirmDialog';
export { openSingleTab, openTeamsTab } from './components/tabs';
export { diffPayloads, formatDiffValue, conflictLabel, suggestPublishMessage } from './model/conflicts';
