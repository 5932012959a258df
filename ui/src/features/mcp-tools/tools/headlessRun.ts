import { useCollectionStore, type CollectionNode } from '@/features/collections';
import { resolveVariables, secretVariableNames, variablesForEnvironment } from '@/features/environments';
import { mcpWorkId } from '@/features/mcp';
import { paramsFromUrl, runTabSend, useResponseStore } from '@/features/requests';
import { redactSecrets } from '@/services/redact';
import { acquireToken, useOAuth2Store } from '@/features/oauth';
import { cancelSend, effectiveAuth, hostOf, type GetNode, type SendResult } from '@/services/send';
import { secretMasker, sendSecretValues } from '@/services/secretMask';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { buildTab, type RequestTab } from '@/stores/requestTabs/model';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { failed, forbidden, invalidArgs } from '../host/errors';
import { resolveWorkspaceId } from '../host/guards';
import { MASK } from '../host/result';
import { requestModelOf, storedItem } from './requestModel';
import { findTreeNode } from './tree';

// One run of a request without a tab, through the same pipeline as the Send
// button: variables, auth, scripts, the native client, tests and history.

export interface Overrides {
  method?: string;
  url?: string;
  headers?: Record<string, string>;
  body?: string;
}

export interface HeadlessInput {
  requestId?: string;
  adhoc?: { method: string; url: string; headers?: Record<string, string>; body?: string; workspaceId?: string };
  /** A frozen request to run in place of the stored one (snapshot comparison). */
  model?: { tab: RequestTab; workspaceId: string | null };
  overrides?: Overrides;
  environmentId?: string;
  recordHistory?: boolean;
  /** Aborting it cancels the send wherever it is: scripts, auth or the native request. */
  signal?: AbortSignal;
  /** The assistant's call the run belongs to: the program stops the send itself if the page goes away. */
  callId?: string;
}

export interface HeadlessResult {
  requestId: string;
  name: string;
  resolved: Record<string, unknown> | null;
  response: Record<string, unknown>;
  testResults?: { name: string; passed: boolean; error?: string }[];
  testsPassed: number;
  testsFailed: number;
  logs: { level: string; message: string; time: number }[];
  elapsedMs: number;
  error?: string;
  /** The raw outcome, for the tab's response view; never handed to the assistant. */
  raw?: SendResult;
}

const SENDABLE = ['http', 'graphql', 'grpc'];
export const CALL_GIVEN_UP = 'The call was cancelled or timed out; the request was not sent.';
const VAULT_MARK = '\u0000vault\u0000';
const VAULT_REF = /\{\{\s*vault:/;

const rowsOf = (map: Record<string, string> | undefined) => Object.entries(map ?? {}).map(([key, value]) => newKeyValueRow({ key, value: String(value) }));

function applyOverrides(tab: RequestTab, o: Overrides | undefined): RequestTab {
  if (!o) return tab;
  const next = { ...tab };
  if (typeof o.method === 'string') next.method = o.method;
  if (typeof o.url === 'string') {
    next.url = o.url;
    // The query travels in the parameter rows, as the URL field of a tab keeps it.
    next.queryParams = paramsFromUrl(o.url, next.pathParams ?? []).queryParams;
  }
  if (typeof o.body === 'string') {
    next.body = o.body;
    next.bodyType = 'raw';
  }
  if (o.headers && typeof o.headers === 'object') next.headers = rowsOf(o.headers);
  return next;
}

/** The texts of a request that variables are put into, its effective auth included. */
function sentTexts(tab: RequestTab, getNode: GetNode): string[] {
  const rows = [tab.headers, tab.queryParams, tab.pathParams, tab.bodyFormData, tab.bodyUrlEncoded].flatMap((l) => (l ?? []).flatMap((r) => [r.key ?? '', r.value ?? '']));
  const meta = Object.values((tab.meta ?? {}) as Record<string, unknown>).filter((v): v is string => typeof v === 'string');
  const auth = [tab.authBearerToken, tab.authBasicUsername, tab.authBasicPassword];
  let parentId = tab.collectionId ? getNode(tab.collectionId)?.parentId : null;
  for (let i = 0; parentId && i < 1000; i++) {
    const n = getNode(parentId);
    if (!n) break;
    auth.push(n.auth?.bearerToken ?? '', n.auth?.basicUsername ?? '', n.auth?.basicPassword ?? '');
    parentId = n.parentId;
  }
  return [tab.url ?? '', tab.body ?? '', ...rows, ...meta, ...auth.map((a) => a ?? '')];
}

/** Whether a vault value would be put into the request, directly or through another variable. */
export function usesVault(tab: RequestTab, vars: Record<string, unknown>, getNode: GetNode): boolean {
  const marked: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(vars)) marked[k] = k.startsWith('vault:') ? VAULT_MARK : v;
  return sentTexts(tab, getNode).some((s) => {
    if (!s) return false;
    const out = resolveVariables(s, marked);
    return out.includes(VAULT_MARK) || VAULT_REF.test(out);
  });
}

const hostFor = (url: string, vars: Record<string, unknown>) => hostOf(resolveVariables(url ?? '', vars).trim()).toLowerCase();

function maskedResolved(result: SendResult): Record<string, unknown> | null {
  if (!result.resolved) return null;
  const r = result.resolved;
  const m = secretMasker([...(r.secrets ?? []), ...sendSecretValues({ headers: r.headers })]);
  const headers: Record<string, string> = {};
  for (const [k, v] of Object.entries(r.headers ?? {})) {
    const lower = k.toLowerCase();
    headers[k] = lower === 'authorization' || lower === 'cookie' || lower === 'proxy-authorization' ? MASK : redactSecrets(m.text(String(v)));
  }
  return m.deep({ method: r.method, url: r.url, headers, ...(r.body !== undefined ? { body: r.body } : {}), ...(r.formData ? { formData: r.formData } : {}), settings: r.settings });
}

function maskedResponse(result: SendResult): Record<string, unknown> {
  const r = result.resolved;
  const m = secretMasker([...(r?.secrets ?? []), ...sendSecretValues({ headers: r?.headers ?? {} })]);
  const res = result.response;
  const out: Record<string, unknown> = { ...res, headers: m.headers(res.headers), body: m.text(res.body ?? '') };
  if (Array.isArray(res.set_cookie_headers)) out.set_cookie_headers = res.set_cookie_headers.map(() => MASK);
  return out;
}

const storeGetNode: GetNode = (id) => (useCollectionStore.getState().getNode(id) as ReturnType<GetNode>) ?? null;

function logText(values: unknown[]): string {
  return values
    .map((v) => {
      if (typeof v === 'string') return v;
      try {
        return JSON.stringify(v) ?? String(v);
      } catch {
        return String(v);
      }
    })
    .join(' ');
}

export async function runRequestHeadless(input: HeadlessInput): Promise<HeadlessResult> {
  const started = Date.now();
  let tab: RequestTab;
  let node: CollectionNode | null = null;
  let workspaceId: string;
  let savedUrl: string | null = null;
  if (input.requestId) {
    node = await findTreeNode(input.requestId, 'request');
    workspaceId = node.workspaceId ?? resolveWorkspaceId();
    const item = await storedItem(input.requestId);
    tab = requestModelOf(item, node);
    savedUrl = tab.url;
  } else if (input.adhoc) {
    workspaceId = resolveWorkspaceId(input.adhoc.workspaceId);
    const body = input.adhoc.body ?? '';
    tab = buildTab({
      kind: 'http',
      protocol: 'http',
      name: 'Ad-hoc request',
      method: input.adhoc.method,
      url: input.adhoc.url,
      headers: rowsOf(input.adhoc.headers),
      queryParams: paramsFromUrl(input.adhoc.url, []).queryParams,
      bodyType: body !== '' ? 'raw' : 'none',
      rawContentType: 'json',
      body,
      authType: 'none',
    });
  } else if (input.model) {
    workspaceId = input.model.workspaceId ?? resolveWorkspaceId();
    tab = input.model.tab;
    savedUrl = tab.url;
  } else throw invalidArgs('runRequestHeadless requires either requestId or adhoc');
  tab = applyOverrides(tab, input.overrides);

  const kind = tab.kind || 'http';
  if (!SENDABLE.includes(kind))
    throw invalidArgs(`Cannot send a "${kind}" request headlessly — only HTTP-family requests (http/graphql/grpc) are supported, not WebSocket/MQTT.`);

  const envSelector = input.environmentId ?? 'active';
  const baseVars = variablesForEnvironment(tab.collectionId ?? null, workspaceId, envSelector) as Record<string, string>;
  // A vault value goes only to the host its saved request names: an ad-hoc
  // request names none, and overrides may point a saved one elsewhere.
  const targetHost = hostFor(tab.url, baseVars);
  const boundHost = savedUrl !== null ? hostFor(savedUrl, baseVars) : null;
  if (targetHost !== boundHost && usesVault(tab, baseVars, storeGetNode))
    throw forbidden(
      boundHost
        ? `This run would send vault values to ${targetHost || 'another host'}; they are only sent to ${boundHost}, the host the saved request names. Keep the saved host, or leave the vault references out.`
        : 'Vault values are only sent to the host a saved request names; an ad-hoc request cannot use them. Save the request first, or leave the vault references out.',
    );

  await ensureOAuthToken(tab, baseVars);

  const secretNames = new Set(secretVariableNames(tab.collectionId ?? null));
  if (input.environmentId) {
    const env = useEnvironmentStore.getState().environments.find((e) => e.id === input.environmentId);
    for (const v of Object.values(env?.variables ?? {})) if (v.secret) secretNames.add(v.key.trim());
  }
  const logs: HeadlessResult['logs'] = [];
  const onScriptLog = (level: string, ...values: unknown[]) => {
    logs.push({ level, message: logText(values), time: Date.now() });
    useConsoleLogStore.getState().push(level, ...values);
  };
  if (input.signal?.aborted) throw failed(CALL_GIVEN_UP);
  // The send's own cancel handle: the assistant's cancel ends the native
  // request (and a script that is running), not only the wait for it.
  const sendId = input.callId ? mcpWorkId(input.callId) : crypto.randomUUID();
  const onAbort = () => cancelSend(sendId);
  input.signal?.addEventListener('abort', onAbort, { once: true });
  // Set up as the Send button's send is, scripts and account alike.
  const { result, scriptsSaved } = await runTabSend({
    requestId: sendId,
    tab,
    variables: baseVars,
    secretNames: [...secretNames],
    environmentId: input.environmentId ?? useEnvironmentStore.getState().activeEnvironmentId,
    workspaceId,
    getNode: storeGetNode,
    log: onScriptLog,
    recordHistory: input.recordHistory !== false,
  }).finally(() => input.signal?.removeEventListener('abort', onAbort));
  await scriptsSaved();
  const tests = result.testResults;
  const out: HeadlessResult = {
    requestId: input.requestId ?? tab.id,
    name: node?.name ?? tab.name,
    resolved: maskedResolved(result),
    response: maskedResponse(result),
    ...(tests ? { testResults: tests } : {}),
    testsPassed: (tests ?? []).filter((t) => t.passed).length,
    testsFailed: (tests ?? []).filter((t) => !t.passed).length,
    logs,
    elapsedMs: Date.now() - started,
    ...(result.error ? { error: result.error } : {}),
  };
  Object.defineProperty(out, 'raw', { value: result, enumerable: false });
  return out;
}

/**
 * A profile without a cached token gets one now when its grant needs no
 * user (client credentials, password); any other grant needs the app.
 */
async function ensureOAuthToken(tab: RequestTab, vars: Record<string, string>): Promise<void> {
  const auth = effectiveAuth(tab, storeGetNode);
  if (auth.authType !== 'oauth2' || !auth.oauth2ProfileId) return;
  const store = useOAuth2Store.getState();
  const profile = store.profiles.find((p) => p.id === auth.oauth2ProfileId);
  if (!profile || store.tokens[profile.id]) return;
  if (profile.grantType !== 'client_credentials' && profile.grantType !== 'password')
    throw failed(
      `OAuth2 profile '${profile.name}' has no cached token and requires an interactive grant. Authorize it in Brevane (Authorization tab → Get New Access Token) and retry.`,
    );
  useOAuth2Store.getState().setTokenSet(profile.id, await acquireToken(profile, vars));
}

/** Shows a run's response in the open tab of its request, as a Send from that tab would. */
export function showInOpenTab(requestId: string, run: HeadlessResult): void {
  const raw = run.raw;
  if (!raw) return;
  for (const t of useRequestTabsStore.getState().tabs.filter((x) => x.collectionId === requestId))
    useResponseStore.getState().setResponse(t.id, raw.testResults ? { ...raw.response, testResults: raw.testResults } : raw.response);
}
