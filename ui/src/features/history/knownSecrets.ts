import { useCollectionStore } from '@/features/collections';
import { currentVariables, resolveVariables } from '@/features/environments';
import { useOAuth2Store } from '@/features/oauth';
import { knownSecretValues } from '@/features/vaults';
import { isReferenceOnly } from '@/services/secretMask';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';

// Every secret value the program holds in memory, for what is kept or handed
// out away from a send (a snapshot, an export): the vaults' values, OAuth
// tokens and client secrets, the values of variables marked secret in every
// environment and collection, and the auth settings of the tree and of the
// given tab, resolved as a send would resolve them.

export interface TabAuth {
  collectionId?: string | null;
  authBearerToken?: unknown;
  authBasicPassword?: unknown;
}

export function secretValuesInMemory(tab?: TabAuth | null): string[] {
  const out: string[] = [...knownSecretValues()];
  const oauth = useOAuth2Store.getState();
  for (const t of Object.values(oauth.tokens)) out.push(t.accessToken, t.refreshToken ?? '', t.idToken ?? '');
  for (const p of oauth.profiles) out.push(p.clientSecret ?? '', p.password ?? '');
  for (const env of useEnvironmentStore.getState().environments)
    for (const v of Object.values(env.variables ?? {})) if (v.secret === true) out.push(v.value ?? '');
  // A reference that does not resolve is a name, not a value: it stays.
  const resolved = (text: unknown, nodeId: string | null | undefined) => {
    const value = typeof text === 'string' ? resolveVariables(text, currentVariables(nodeId)) : '';
    return isReferenceOnly(value) ? [] : [value];
  };
  for (const node of useCollectionStore.getState().nodes) {
    for (const v of node.variables ?? []) if (v.secret === true) out.push(v.value ?? '');
    out.push(...resolved(node.auth?.bearerToken, node.id), ...resolved(node.auth?.basicPassword, node.id));
  }
  if (tab) out.push(...resolved(tab.authBearerToken, tab.collectionId), ...resolved(tab.authBasicPassword, tab.collectionId));
  return out;
}
