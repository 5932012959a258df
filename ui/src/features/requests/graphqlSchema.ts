import { create } from 'zustand';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

// Schema introspection of a GraphQL tab: one POST from the page itself to the
// URL as typed, without the tab's headers, auth or settings.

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

/** The schema text to store: the answer indented by two, or the failure. */
export async function introspectSchema(url: string, fetchFn: typeof fetch = fetch): Promise<string> {
  try {
    const res = await fetchFn(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ query: INTROSPECTION_QUERY }),
    });
    const text = await res.text();
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch (err) {
    return `// Introspection failed: ${err instanceof Error ? err.message : String(err)}`;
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
  const url = tab.url.trim();
  if (!url) {
    store.patchTabMeta(tabId, { graphqlSchemaLoading: false });
    return;
  }
  const schema = await introspectSchema(url);
  useRequestTabsStore.getState().patchTabMeta(tabId, { graphqlSchema: schema, graphqlSchemaLoading: false });
  setSchemaPanelOpen(tabId, true);
}
