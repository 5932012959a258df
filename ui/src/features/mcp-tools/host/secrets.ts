import { useCollectionStore } from '@/features/collections';
import { secretValuesInMemory } from '@/features/history';
import { useAppAuthStore } from '@/features/accounts';
import { useOAuth2Store } from '@/features/oauth';
import { useVaultSecretsVersionStore } from '@/features/environments';
import { useVaultStore } from '@/features/vaults';
import { readConfig, readExamples, useMockRuntimeStore, useMockStore } from '@/features/mocks';
import { useTunnelRuntimeStore } from '@/features/tunnels';
import { isSecretHeaderName } from '@/services/redact';
import { credentialOf, secretMasker, type SecretMasker } from '@/services/secretMask';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';

// Every answer leaves through the rule history keeps: each value the program
// holds as a secret (vault values, variables marked secret, the tree's auth
// settings resolved, OAuth tokens and client secrets, the app's own tokens,
// the credentials mocks and tunnels hold) is masked wherever it stands in the
// answer. Tools mask their known secret fields besides; this catches the
// value that turns up anywhere else (an echoed header in a snapshot, a token
// typed into a URL).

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

// Headers whose every value is a credential where a tool shows them: those
// history keeps masked, and the API-key and token headers of mocks and tunnels.
const TOKEN_HEADERS = new Set(['api-key', 'x-auth-token', 'x-access-token']);
export const isCredentialHeader = (name: string): boolean => isSecretHeaderName(name) || TOKEN_HEADERS.has(name.trim().toLowerCase());

/** The credential values of a header map (a value or a list per name), each also without its scheme word. */
export function credentialValues(headers: Record<string, unknown> | null | undefined): string[] {
  const out: string[] = [];
  for (const [name, value] of Object.entries(headers ?? {})) {
    if (!isCredentialHeader(name)) continue;
    for (const v of Array.isArray(value) ? value : [value]) if (typeof v === 'string' && v !== '') out.push(v, credentialOf(v));
  }
  return out;
}

/** The password of a URL's user-info part, as written and decoded. */
export function urlPassword(url: unknown): string[] {
  if (typeof url !== 'string') return [];
  const m = /^[a-z][a-z0-9+.-]*:\/\/[^/?#@:]*:([^/?#@]*)@/i.exec(url.trim());
  if (!m || m[1] === '') return [];
  let decoded = m[1];
  try {
    decoded = decodeURIComponent(m[1]);
  } catch {
    // kept as written
  }
  return [m[1], decoded];
}

// What mocks and tunnels hold that is a credential: their examples' and
// request logs' credential headers, proxy passwords, and the credential
// headers of the requests a tunnel captured.
function mockValues(): string[] {
  const out: string[] = [];
  for (const list of Object.values(useMockStore.getState().scenariosByMockId))
    for (const s of list ?? [])
      for (const ex of readExamples(s.examples)) out.push(...credentialValues(ex.request?.headers), ...credentialValues(ex.response?.headers));
  for (const m of useMockStore.getState().mocks) out.push(...urlPassword(readConfig(m.config).proxy?.target));
  for (const entries of Object.values(useMockRuntimeStore.getState().logsByMockId))
    for (const e of entries ?? []) out.push(...credentialValues(e.requestHeaders), ...credentialValues(e.responseHeaders));
  return out;
}
function tunnelValues(): string[] {
  const out: string[] = [];
  for (const records of Object.values(useTunnelRuntimeStore.getState().requestsByTunnelId))
    for (const r of records ?? []) out.push(...credentialValues(r.requestHeaders), ...credentialValues(r.responseHeaders));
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
  useMockStore.getState().mocks,
  useMockStore.getState().scenariosByMockId,
  useMockRuntimeStore.getState().logsByMockId,
  useTunnelRuntimeStore.getState().requestsByTunnelId,
];
let cached: { from: unknown[]; masker: SecretMasker } | null = null;

function heldSecretsMasker(): SecretMasker {
  const from = sources();
  if (cached && cached.from.every((s, i) => s === from[i])) return cached.masker;
  const masker = secretMasker([...secretValuesInMemory(), ...vaultValues(), ...oauthTokens(), ...appTokens(), ...mockValues(), ...tunnelValues()]);
  cached = { from, masker };
  return masker;
}

export const answerMasker = (): SecretMasker => heldSecretsMasker();
