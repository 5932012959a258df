import { useCollectionStore } from '@/features/collections';
import { secretValuesInMemory } from '@/features/history';
import { useAppAuthStore } from '@/features/accounts';
import { useOAuth2Store } from '@/features/oauth';
import { useVaultSecretsVersionStore } from '@/features/environments';
import { useVaultStore } from '@/features/vaults';
import { secretMasker, type SecretMasker } from '@/services/secretMask';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';

// Every answer leaves through the rule history keeps: each value the program
// holds as a secret (vault values, variables marked secret, the tree's auth
// settings resolved, OAuth tokens and client secrets, the app's own tokens)
// is masked wherever it stands in the answer. Tools mask their known secret
// fields besides; this catches the value that turns up anywhere else (an
// echoed header in a snapshot, a token typed into a URL).

function appTokens(): string[] {
  const out: string[] = [];
  for (const a of useAppAuthStore.getState().accounts) out.push(a.accessToken ?? '', a.refreshToken ?? '');
  return out;
}

function oauthTokens(): string[] {
  const out: string[] = [];
  for (const t of Object.values(useOAuth2Store.getState().tokens ?? {})) if (t) out.push(t.accessToken ?? '', t.refreshToken ?? '', t.idToken ?? '');
  return out;
}

// The vault values the variable fields and sends resolve from, every workspace's.
function vaultValues(): string[] {
  return Object.values(useVaultSecretsVersionStore.getState().byWorkspace).flatMap((refs) => Object.values(refs ?? {}).map((r) => r.value));
}

// Gathering the values walks the whole tree; it is done again only when one
// of the stores they come from has changed since.
const sources = () => [
  useCollectionStore.getState().nodes,
  useEnvironmentStore.getState(),
  useOAuth2Store.getState(),
  useVaultSecretsVersionStore.getState(),
  useVaultStore.getState(),
  useAppAuthStore.getState().accounts,
  useWorkspaceStore.getState().activeWorkspaceId,
];
let cached: { from: unknown[]; masker: SecretMasker } | null = null;

function heldSecretsMasker(): SecretMasker {
  const from = sources();
  if (cached && cached.from.every((s, i) => s === from[i])) return cached.masker;
  const masker = secretMasker([...secretValuesInMemory(), ...vaultValues(), ...oauthTokens(), ...appTokens()]);
  cached = { from, masker };
  return masker;
}

export const answerMasker = (): SecretMasker => heldSecretsMasker();
