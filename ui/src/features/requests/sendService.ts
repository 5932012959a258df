import { create } from 'zustand';
import { cancelSend, configureSendSteps, executeRequest, type GetNode } from '@/services/send';
import { runGlobalScript, runPostResponseScript, runPreRequestScript } from '@/features/scripts';
import { useAppAuthStore } from '@/features/accounts';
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
import { createScriptContext } from './scriptContext';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';

// The request panel's send and cancel. Every send keeps its own request id;
// Cancel stops every send of the active tab, whatever stage it is in.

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

interface SendStore {
  /** Request ids of the sends under way, by the tab they started from. */
  sendsByTabId: Record<string, string[]>;
}
export const useSendStore = create<SendStore>()(() => ({ sendsByTabId: {} }));

export const useTabSending = (tabId: string | undefined) => useSendStore((s) => !!tabId && (s.sendsByTabId[tabId]?.length ?? 0) > 0);

function track(tabId: string, requestId: string, on: boolean) {
  useSendStore.setState((s) => {
    const list = s.sendsByTabId[tabId] ?? [];
    const next = on ? [...list, requestId] : list.filter((id) => id !== requestId);
    const map = { ...s.sendsByTabId };
    if (next.length) map[tabId] = next;
    else delete map[tabId];
    return { sendsByTabId: map };
  });
}

export function activeAccountId(): string | null {
  return useAppAuthStore.getState().activeAccountId ?? null;
}

// The request ids of the sends under way, by tab, at once: Cancel reaches a
// send from its first moment, before the panel has drawn it.
const live = new Map<string, Set<string>>();

/**
 * The panel shows a send as under way (Cancel, the loading veil) once it has
 * lasted SHOW_SENDING_AFTER_MS: drawn at once, that render would stand
 * between the key press and the request going out, and a send that is over
 * sooner would only flicker.
 */
export const SHOW_SENDING_AFTER_MS = 50;
function later(show: () => void): () => void {
  const timer = setTimeout(show, SHOW_SENDING_AFTER_MS);
  return () => clearTimeout(timer);
}

export async function sendTab(tab: RequestTab | null): Promise<void> {
  if (!tab || !kindCanSend(tab.kind) || !['http', 'graphql', 'grpc'].includes(tab.kind) || tab.url.trim() === '') return;
  const tabId = tab.id;
  const requestId = newId();
  const ids = live.get(tabId) ?? new Set<string>();
  ids.add(requestId);
  live.set(tabId, ids);
  let shown = false;
  const cancelShow = later(() => {
    shown = true;
    track(tabId, requestId, true);
    useResponseStore.getState().setLoadingTabId(tabId);
  });
  // This send's script output starts a fresh log; an empty log is left alone (nothing to redraw).
  const log = useConsoleLogStore.getState();
  if (log.entries.length > 0) log.clear();
  const onScriptLog = (level: string, ...values: unknown[]) => useConsoleLogStore.getState().push(level, ...values);
  const baseVars = sources.variablesFor(tab);
  const accountId = activeAccountId();
  // The scripts reach the variables of the send and write into the active
  // environment and the request's collection, as scripts written for other
  // workbenches expect.
  const scriptContext = createScriptContext({
    variables: baseVars,
    environmentId: useEnvironmentStore.getState().activeEnvironmentId,
    nodeId: tab.collectionId,
    accountId,
    log: onScriptLog,
  });
  try {
    const result = await executeRequest({
      tab,
      baseVars,
      secretNames: sources.secretNamesFor(tab),
      workspaceId: useWorkspaceStore.getState().activeWorkspaceId,
      accountId,
      getNode: sources.getNode,
      onScriptLog,
      scriptContext,
      requestId,
    });
    const shown = result.resolved && !result.error && result.testResults ? { ...result.response, testResults: result.testResults } : result.response;
    useResponseStore.getState().setResponse(tabId, shown);
  } finally {
    cancelShow();
    ids.delete(requestId);
    if (ids.size === 0) live.delete(tabId);
    if (shown) track(tabId, requestId, false);
    const still = useSendStore.getState().sendsByTabId[tabId];
    if (!still && useResponseStore.getState().loadingTabId === tabId) useResponseStore.getState().setLoadingTabId(null);
  }
  // The values the scripts wrote are in the stores already; the send ends once they are saved too.
  await scriptContext.flush();
}

export function sendActiveTab(): Promise<void> {
  return sendTab(useRequestTabsStore.getState().getActiveTab());
}

export function cancelTabSends(tabId: string): void {
  for (const id of live.get(tabId) ?? []) cancelSend(id);
}

export { installSendShortcut } from './sendShortcut';
