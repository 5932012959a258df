// The history feature's public face: the pipeline records through it, the
// workspace loader fills the in-memory history through it.
export { recordHistory, recordSentRequest, recordFailedRequest, loadWorkspaceHistory, historyWritesSettled } from './historyRecorder';
export type { SentRequest, SentResponse } from './historyRecorder';
export type { HistorySecrets } from './model/historyEntries';
export { markedSecretValues, secretValuesInMemory, type TabAuth } from './knownSecrets';
export { historyService } from './historyService';
export { initHistory } from './historyStartup';
export { useSnapshotStore } from './useSnapshotStore';
export { snapshotService } from './snapshotService';
export type { RequestSnapshot } from './api';
export {
  writeSnapshot,
  saveSnapshotFromTab,
  openSnapshot,
  restoreSnapshotResponses,
  deleteSnapshot,
  setSnapshotTabResponses,
} from './snapshotActions';
export type { TabResponses } from './snapshotActions';
export { freezeRequest, parseSnapshotData, snapshotStatusColour } from './model/snapshots';
export { SnapshotTreeItem } from './components/SnapshotTreeItem';
