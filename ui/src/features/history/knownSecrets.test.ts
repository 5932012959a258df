import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useCollectionStore } from '@/features/collections';
import { useOAuth2Store } from '@/features/oauth';
import { useVaultStore } from '@/features/vaults';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { markedSecretValues, secretValuesInMemory } from './knownSecrets';

// What a snapshot or an export masks away from a send: every secret the
// program holds, and for a snapshot the auth settings as a send resolves them.

beforeEach(() => {
  useVaultStore.setState({ unlockedLocal: { v1: { TOKEN: 'vault-local' } }, secretsCache: { v2: { values: { DB: 'vault-outside' }, fetchedAt: Date.now() } } });
  useOAuth2Store.setState({
    tokens: { p1: { accessToken: 'oauth-access', refreshToken: 'oauth-refresh', idToken: 'oauth-id', obtainedAt: 1 } },
    profiles: [{ id: 'p1', name: 'P', grantType: 'client_credentials', authUrl: '', clientId: 'client-visible', clientSecret: 'oauth-client-secret', redirectUri: '', clientAuth: 'basic', headerPrefix: 'Bearer', authRequestParams: [], tokenRequestParams: [], refreshRequestParams: [], useBrowser: false }],
  });
  useEnvironmentStore.setState({
    environments: [
      { id: 'e1', name: 'Dev', variables: { s: { key: 's', value: 'env-dev-secret', secret: true }, tok: { key: 'tok', value: 'plain-token' }, p: { key: 'p', value: 'plain-visible' } } },
      { id: 'e2', name: 'Prod', variables: { s: { key: 's', value: 'env-prod-secret', secret: true } } },
    ],
    activeEnvironmentId: 'e1',
  });
  useCollectionStore.getState().loadNodes([
    {
      id: 'col',
      parentId: null,
      name: 'C',
      sortOrder: 0,
      type: 'folder',
      variables: [{ key: 'c', value: 'col-secret', secret: true }, { key: 'v', value: 'col-visible', secret: false }],
      auth: { authType: 'bearer', bearerToken: '{{tok}}' },
    },
    { id: 'f', parentId: 'col', name: 'F', sortOrder: 0, type: 'folder', auth: { authType: 'basic', basicPassword: '{{nowhere}}' } },
    { id: 'r', parentId: 'f', name: 'R', sortOrder: 0, type: 'request' },
  ]);
});
afterEach(() => {
  useVaultStore.setState({ unlockedLocal: {}, secretsCache: {} });
  useOAuth2Store.setState({ tokens: {}, profiles: [] });
  useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null });
  useCollectionStore.getState().loadNodes([]);
});

const MARKED = ['vault-local', 'vault-outside', 'oauth-access', 'oauth-refresh', 'oauth-id', 'oauth-client-secret', 'env-dev-secret', 'env-prod-secret', 'col-secret'];

describe('the secrets held in memory', () => {
  it('are the vaults, the OAuth tokens and client secrets, and the variables marked secret in every scope', () => {
    const values = markedSecretValues();
    for (const v of MARKED) expect(values).toContain(v);
    // An export keeps variables that are no secret, even one an auth setting uses.
    for (const v of ['plain-token', 'plain-visible', 'col-visible', 'client-visible']) expect(values).not.toContain(v);
  });

  it('add, for a snapshot, the auth settings of the tree and of the tab as a send resolves them, but no unresolved name', () => {
    const values = secretValuesInMemory({ collectionId: 'r', authBearerToken: 'tab-{{p}}', authBasicPassword: '{{missing}}' });
    for (const v of [...MARKED, 'plain-token', 'tab-plain-visible']) expect(values).toContain(v);
    for (const v of ['{{tok}}', '{{nowhere}}', '{{missing}}', 'plain-visible']) expect(values).not.toContain(v);
  });
});
