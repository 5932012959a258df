import { useAppAuthStore } from '@/features/accounts';
import { executeRequest, type GetNode, type LogFn, type SendResult } from '@/services/send';
import type { RequestTab } from '@/stores/requestTabs/model';
import { createScriptContext } from './scriptContext';

// One send of a request, set up alike for the Send button and the assistant's
// runs: the scripts reach the variables of the send and write into the
// environment in use and the request's collection, as scripts written for
// other workbenches expect, and the send goes out for the signed-in account.

export interface TabSend {
  tab: RequestTab;
  /** The send's cancel handle (cancelSend). */
  requestId: string;
  /** The variables of the send, every scope merged. */
  variables: Record<string, string>;
  /** Names of the variables whose values are masked in what is recorded. */
  secretNames: string[];
  /** The environment the scripts write into; null when none is in use. */
  environmentId: string | null;
  workspaceId: string | null;
  getNode: GetNode;
  /** Where the scripts' console output goes. */
  log: LogFn;
  recordHistory?: boolean;
}

export interface TabSendRun {
  result: SendResult;
  /** Waits until what the scripts wrote is saved (the values are in the stores already). */
  scriptsSaved(): Promise<void>;
}

export function activeAccountId(): string | null {
  return useAppAuthStore.getState().activeAccountId ?? null;
}

export async function runTabSend(send: TabSend): Promise<TabSendRun> {
  const accountId = activeAccountId();
  const scriptContext = createScriptContext({
    variables: send.variables,
    environmentId: send.environmentId,
    nodeId: send.tab.collectionId,
    accountId,
    log: send.log,
  });
  const result = await executeRequest({
    requestId: send.requestId,
    tab: send.tab,
    baseVars: send.variables,
    secretNames: send.secretNames,
    workspaceId: send.workspaceId,
    accountId,
    getNode: send.getNode,
    onScriptLog: send.log,
    scriptContext,
    ...(send.recordHistory === undefined ? {} : { recordHistory: send.recordHistory }),
  });
  return { result, scriptsSaved: () => scriptContext.flush() };
}
