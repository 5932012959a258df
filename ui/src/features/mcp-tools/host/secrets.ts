import { secretValuesInMemory } from '@/features/history';
import { useAppAuthStore } from '@/features/accounts';
import { useOAuth2Store } from '@/features/oauth';
import { useVaultSecretsVersionStore } from '@/features/environments';
import { secretMasker, type SecretMasker } from '@/services/secretMask';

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

export function answerMasker(extra: Iterable<string | null | undefined> = []): SecretMasker {
  return secretMasker([...secretValuesInMemory(), ...vaultValues(), ...oauthTokens(), ...appTokens(), ...extra]);
}
