// The history feature's public face: the pipeline records through it, the
// workspace loader fills the in-memory history through it.
export { recordHistory, recordSentRequest, recordFailedRequest, loadWorkspaceHistory } from './historyRecorder';
export type { SentRequest, SentResponse } from './historyRecorder';
export type { HistorySecrets } from './model/historyEntries';
export { historyService } from './historyService';
export { initHistory } from './historyStartup';
export { HistorySidebarPanel } from './components/HistorySidebarPanel';
