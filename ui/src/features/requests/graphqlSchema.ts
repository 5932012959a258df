import { create } from 'zustand';
import { executeRequest, type GetNode } from '@/services/send';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { activeAccountId, requestSources } from './sendService';

// Schema introspection of a GraphQL tab goes out as the tab's own send does,
// through the native client: a POST from the page would be refused by every
// server that sends no cross-origin headers, and would miss the tab's
// headers, auth, TLS and proxy settings. Only the query differs. The user's
// scripts do not run and nothing goes into history: this is no send of theirs.

export const INTROSPECTION_QUERY = `query IntrospectionQuery {
  __schema {
    queryType { name }
    mutationType { name }
    subscriptionType { name }
    types {
      name
      kind
      fields {
        name
        type { name kind ofType { name kind } }
      }
    }
  }
}`;

const failed = (message: string) => `// Introspection failed: ${message}`;

/** The tab as the introspection sends it: its query replaced, no scripts of its own or of its folders. */
function introspectionTab(tab: RequestTab): RequestTab {
  return {
    ...tab,
    meta: { ...(tab.meta ?? {}), graphqlQuery: INTROSPECTION_QUERY, graphqlVariables: '' },
    preRequestScript: '',
    postResponseScript: '',
  };
}

/** The schema text to store: the answer indented by two, or the failure. */
export async function introspectSchema(tab: RequestTab): Promise<string> {
  const sources = requestSources();
  const getNode: GetNode = (id) => {
    const node = sources.getNode(id);
    return node ? { ...node, scripts: null } : node;
  };
  try {
    const result = await executeRequest({
      tab: introspectionTab(tab),
      baseVars: sources.variablesFor(tab),
      secretNames: sources.secretNamesFor(tab),
      workspaceId: useWorkspaceStore.getState().activeWorkspaceId,
      accountId: activeAccountId(),
      getNode,
      onScriptLog: () => {},
      recordHistory: false,
    });
    if (result.error !== undefined) return failed(result.error);
    return JSON.stringify(JSON.parse(result.response.body), null, 2);
  } catch (err) {
    return failed(err instanceof Error ? err.message : String(err));
  }
}

/** Which tabs show their schema panel (a view choice, not saved with the tab). */
export const useSchemaPanel = create<{ open: Record<string, boolean> }>()(() => ({ open: {} }));
export const setSchemaPanelOpen = (tabId: string, open: boolean) => useSchemaPanel.setState((s) => ({ open: { ...s.open, [tabId]: open } }));

export async function introspectTab(tabId: string): Promise<void> {
  const store = useRequestTabsStore.getState();
  const tab = store.tabs.find((t) => t.id === tabId);
  if (!tab) return;
  store.patchTabMeta(tabId, { graphqlSchemaLoading: true });
  if (!tab.url.trim()) {
    store.patchTabMeta(tabId, { graphqlSchemaLoading: false });
    return;
  }
  const schema = await introspectSchema(tab);
  useRequestTabsStore.getState().patchTabMeta(tabId, { graphqlSchema: schema, graphqlSchemaLoading: false });
  setSchemaPanelOpen(tabId, true);
}
