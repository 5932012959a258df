import { cancelSend, configureSendSteps, type GetNode } from '@/services/send';
import { runGlobalScript, runPostResponseScript, runPreRequestScript } from '@/features/scripts';
import { recordFailedRequest, recordSentRequest } from '@/features/history';
import { useCollectionStore } from '@/features/collections';
import { currentVariables, resolveVariables, secretVariableNames } from '@/features/environments';
import { newId } from '@/components/keyValue/rows';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { kindCanSend } from '@/stores/tabKinds/registry';
import { useResponseStore } from './useResponseStore';
import { runTabSend, type TabSendRun } from './tabSend';
import { beginSend, sendsOfTab } from './sendingTabs';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';

export { activeAccountId } from './tabSend';

// The request panel's send and cancel. Every send keeps its own request id;
// Cancel stops every send of the active tab, whatever stage it is in
// (sendingTabs keeps which tabs are sending).

// A send is recorded in the in-memory history at once; its write to the
// store goes on while the response is shown (a large body takes seconds to
// store). A write that fails is written to the console; the entry stays.
configureSendSteps({
  runGlobalScript,
  runPreRequestScript,
  runPostResponseScript,
  substitute: (text, vars) => resolveVariables(text, vars),
  // The workspace level of request settings, for sends and connections alike.
  getWorkspace: (id) => {
    const w = id ? useWorkspaceStore.getState().workspaces.find((x) => x.id === id) : undefined;
    return w ? { name: w.name, settings: w.settings ?? null } : null;
  },
  // The pipeline hands both records with their secrets masked.
  recordSentRequest: async (rec) => {
    void recordSentRequest(rec.workspaceId, { ...rec.request, protocol: rec.protocol }, rec.response);
  },
  recordFailedRequest: async (rec) => {
    void recordFailedRequest(rec.workspaceId, rec.method, rec.url, rec.headers, rec.body, rec.error, undefined, rec.protocol);
  },
});

/** What the collection tree and variable resolution hand the send. */
export interface RequestSources {
  getNode: GetNode;
  variablesFor(tab: RequestTab): Record<string, string>;
  /** Names of the variables marked secret in any scope of the tab. */
  secretNamesFor(tab: RequestTab): string[];
}

// The tab's variables: its collection's, overlaid by the active environment's,
// overlaid by the workspace's cached vault values.
const sources: RequestSources = {
  getNode: (id) => (useCollectionStore.getState().getNode(id) as ReturnType<GetNode>) ?? null,
  variablesFor: (tab) => ({ ...currentVariables(tab.collectionId) }) as Record<string, string>,
  secretNamesFor: (tab) => secretVariableNames(tab.collectionId),
};
export function setRequestSources(next: Partial<RequestSources>): void {
  Object.assign(sources, next);
}
export const requestSources = (): RequestSources => sources;

export async function sendTab(tab: RequestTab | null): Promise<void> {
  if (!tab || !kindCanSend(tab.kind) || !['http', 'graphql', 'grpc'].includes(tab.kind) || tab.url.trim() === '') return;
  const tabId = tab.id;
  const requestId = newId();
  const endSend = beginSend(tabId, requestId);
  // This send's script output starts a fresh log; an empty log is left alone (nothing to redraw).
  const log = useConsoleLogStore.getState();
  if (log.entries.length > 0) log.clear();
  let run: TabSendRun;
  try {
    run = await runTabSend({
      tab,
      requestId,
      variables: sources.variablesFor(tab),
      secretNames: sources.secretNamesFor(tab),
      environmentId: useEnvironmentStore.getState().activeEnvironmentId,
      workspaceId: useWorkspaceStore.getState().activeWorkspaceId,
      getNode: sources.getNode,
      log: (level, ...values) => useConsoleLogStore.getState().push(level, ...values),
    });
    const { result } = run;
    const shown = result.resolved && !result.error && result.testResults ? { ...result.response, testResults: result.testResults } : result.response;
    useResponseStore.getState().setResponse(tabId, shown);
  } finally {
    endSend();
  }
  // The values the scripts wrote are in the stores already; the send ends once they are saved too.
  await run.scriptsSaved();
}

export function sendActiveTab(): Promise<void> {
  return sendTab(useRequestTabsStore.getState().getActiveTab());
}

export function cancelTabSends(tabId: string): void {
  for (const id of sendsOfTab(tabId)) cancelSend(id);
}

export { installSendShortcut } from './sendShortcut';
export { useTabSending } from './sendingTabs';
