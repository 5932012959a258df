import { useCollectionStore } from '@/features/collections';
import { currentVariables, resolveVariables } from '@/features/environments';
import { useOAuth2Store } from '@/features/oauth';
import { knownSecretValues } from '@/features/vaults';
import { isReferenceOnly } from '@/services/secretMask';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';

// Every secret value the program holds in memory, for what is kept or handed
// out away from a send (a snapshot, an export). An export keeps the values
// of variables that are not marked secret, so it masks only the marked
// secrets; a snapshot also masks the resolved auth settings, whose values a
// response may echo.

export interface TabAuth {
  collectionId?: string | null;
  authBearerToken?: unknown;
  authBasicPassword?: unknown;
}

/** The values the program holds as secrets: vaults, OAuth tokens and client secrets, variables marked secret. */
export function markedSecretValues(): string[] {
  const out: string[] = [...knownSecretValues()];
  const oauth = useOAuth2Store.getState();
  for (const t of Object.values(oauth.tokens)) out.push(t.accessToken, t.refreshToken ?? '', t.idToken ?? '');
  for (const p of oauth.profiles) out.push(p.clientSecret ?? '', p.password ?? '');
  for (const env of useEnvironmentStore.getState().environments)
    for (const v of Object.values(env.variables ?? {})) if (v.secret === true) out.push(v.value ?? '');
  for (const node of useCollectionStore.getState().nodes) for (const v of node.variables ?? []) if (v.secret === true) out.push(v.value ?? '');
  return out;
}

/** The marked secrets, and the auth settings of the tree and of the tab resolved as a send would resolve them. */
export function secretValuesInMemory(tab?: TabAuth | null): string[] {
  const out = markedSecretValues();
  // A reference that does not resolve is a name, not a value: it stays.
  const resolved = (text: unknown, nodeId: string | null | undefined) => {
    const value = typeof text === 'string' ? resolveVariables(text, currentVariables(nodeId)) : '';
    return isReferenceOnly(value) ? [] : [value];
  };
  for (const node of useCollectionStore.getState().nodes)
    out.push(...resolved(node.auth?.bearerToken, node.id), ...resolved(node.auth?.basicPassword, node.id));
  if (tab) out.push(...resolved(tab.authBearerToken, tab.collectionId), ...resolved(tab.authBasicPassword, tab.collectionId));
  return out;
}
