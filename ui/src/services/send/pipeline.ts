import { cancelHttpRequest, httpRequest } from '@/platform/nativeHttp';
import type { CommandArgs, FormDataPart, HttpRequestOptions } from '@/platform/commands.gen';
import type { RequestTab } from '@/stores/requestTabs/model';
import type { KeyValueRow } from '@/components/keyValue/rows';
import { newId } from '@/components/keyValue/rows';
import { describeSendError } from './describeSendError';
import { unpickedFilesOf } from './fileReads';
import { resolveSettings, settingsToOptions, type SettingsNode } from './settings';
import { sendSteps, type HttpResponse } from './steps';
import { base64Utf8, componentEncode, encodeUrlPart } from './substitute';
import { bytesToBase64, decodeGrpcWebResponse, grpcWebFrame, qualifiedService } from './grpcWeb';
import { isPageFile, pageMultipart } from './pageFiles';
import type { LogFn, RequestView, ResponseInput, ScriptContextLike, TestResultLike } from './types';
import { afterShown, RECORD_AFTER_VIEW_CHARS } from './afterShown';
import { MASK, credentialOf, secretMasker, sendSecretValues, type SecretMasker } from '@/services/secretMask';

// One send of a request tab: resolve it (variables, settings, parameters,
// headers, auth, body shape, pre-request scripts), call the native client,
// run the post-response scripts and record the send (once its answer is
// drawn, see afterShown). Each send carries its own cancel handle, and
// cancelling works at every stage.

export const PLACEHOLDER = '<calculated when request is sent>';
export const CANCELLED = 'Request cancelled';

export interface AuthRecord {
  authType?: string;
  bearerToken?: string;
  basicUsername?: string;
  basicPassword?: string;
  oauth2ProfileId?: string | null;
}
export interface TreeNode extends SettingsNode {
  auth?: AuthRecord | null;
  scripts?: { scriptType: string; content: string }[] | null;
}
export type GetNode = (id: string) => TreeNode | undefined | null;

export type { FormDataPart };
type HttpCallArgs = CommandArgs['http_request'];

export interface ResolvedRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  settings: Record<string, unknown>;
  body?: string;
  formData?: FormDataPart[];
  /** Headers whose value came from the auth settings; history keeps them masked. */
  secretHeaders: string[];
  /** The variables it was resolved with (vault values included). */
  vars?: Record<string, string>;
  /** The secret values it carries (vault entries, secret variables, auth settings); never enumerable. */
  secrets?: string[];
}

export interface SendResult {
  resolved: ResolvedRequest | null;
  response: HttpResponse;
  testResults?: TestResultLike[];
  error?: string;
}

const blank = (s: unknown) => typeof s !== 'string' || s.trim() === '';
const failedResponse = (message: string): HttpResponse => ({ status: 0, headers: {}, body: message, isBase64: false, elapsedMs: 0, size: 0 });
const kindOf = (tab: Pick<RequestTab, 'kind' | 'protocol'>) => tab.kind || tab.protocol || 'http';
const isGraphql = (tab: RequestTab) => tab.kind === 'graphql' || tab.protocol === 'graphql';
const isGrpc = (tab: RequestTab) => tab.kind === 'grpc' || tab.protocol === 'grpc';
const sentProtocol = (tab: RequestTab) => (isGraphql(tab) ? 'graphql' : isGrpc(tab) ? 'grpc' : 'http');

function cancelledError() {
  return new Error(CANCELLED);
}
function checkAbort(signal?: AbortSignal) {
  if (signal?.aborted) throw cancelledError();
}

/** Ancestor folders of the tab's node, root first. */
export function ancestorFolders(tab: Pick<RequestTab, 'collectionId'>, getNode: GetNode): TreeNode[] {
  if (!tab.collectionId) return [];
  const node = getNode(tab.collectionId);
  if (!node) return [];
  const out: TreeNode[] = [];
  let parentId = node.parentId;
  for (let steps = 0; parentId && steps < 1000; steps++) {
    const p = getNode(parentId);
    if (!p) break;
    if (p.type === 'folder') out.unshift(p);
    parentId = p.parentId;
  }
  return out;
}

const scriptOf = (node: TreeNode, type: string) => node.scripts?.find((s) => s.scriptType === type)?.content ?? '';

export function effectiveAuth(tab: RequestTab, getNode: GetNode): AuthRecord {
  if (tab.authType !== 'inherit') {
    return {
      authType: tab.authType,
      bearerToken: tab.authBearerToken,
      basicUsername: tab.authBasicUsername,
      basicPassword: tab.authBasicPassword,
      oauth2ProfileId: tab.authOAuth2ProfileId,
    };
  }
  const start = tab.collectionId ? getNode(tab.collectionId) : null;
  let parentId = start?.parentId;
  for (let steps = 0; parentId && steps < 1000; steps++) {
    const n = getNode(parentId);
    if (!n) break;
    if (n.auth && n.auth.authType && n.auth.authType !== 'inherit') return n.auth;
    parentId = n.parentId;
  }
  return { authType: 'none' };
}

export async function authorizationHeaderFor(
  auth: AuthRecord,
  vars: Record<string, string>,
): Promise<string | null> {
  const sub = (s: string | undefined) => sendSteps.substitute(s ?? '', vars);
  switch (auth.authType) {
    case 'bearer':
      return blank(auth.bearerToken) ? null : `Bearer ${sub(auth.bearerToken!.trim())}`;
    case 'basic':
      if (!auth.basicUsername && !auth.basicPassword) return null;
      return `Basic ${base64Utf8(`${sub(auth.basicUsername)}:${sub(auth.basicPassword)}`)}`;
    case 'oauth2':
      return auth.oauth2ProfileId ? sendSteps.resolveOAuth2Header(auth.oauth2ProfileId, vars) : null;
    default:
      return null;
  }
}

const findKey = (headers: Record<string, string>, name: string) =>
  Object.keys(headers).find((k) => k.toLowerCase() === name.toLowerCase());

/** Host of a URL with a non-default port; https assumed without a scheme. */
export function hostOf(url: string): string {
  try {
    return new URL(/^http/i.test(url) ? url : `https://${url}`).host;
  } catch {
    return '';
  }
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function enabledRows(rows: KeyValueRow[] | undefined): KeyValueRow[] {
  return (rows ?? []).filter((r) => r.enabled !== false && !blank(r.key));
}

export interface ResolveArgs {
  tab: RequestTab;
  baseVars: Record<string, string>;
  activeWorkspaceId: string | null;
  getNode: GetNode;
  onScriptLog: LogFn;
  scriptContext?: ScriptContextLike | null;
  signal?: AbortSignal;
  /** Names of the variables marked secret in any scope of the tab. */
  secretNames?: readonly string[];
  /**
   * Builds what would be sent without sending: no vault value is read and no
   * script runs, so a snippet shown outside the program carries no secret
   * and causes nothing.
   */
  preview?: boolean;
}

/** The resolved values of the auth settings that are secrets themselves. */
function authSecrets(auth: AuthRecord, header: string | null, sub: (s: string) => string): (string | null)[] {
  const out = [header ? credentialOf(header) : null];
  if (auth.authType === 'bearer') out.push(sub((auth.bearerToken ?? '').trim()));
  if (auth.authType === 'basic') out.push(sub(auth.basicPassword ?? ''));
  return out;
}

interface Built {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
  formData?: FormDataPart[];
  settings: Record<string, unknown>;
  secretHeaders: string[];
  secrets: string[];
}

/**
 * The request built again after the scripts, with what they changed of the
 * first build kept: a field or header a script set stays as it set it, one it
 * removed stays removed, the others take their new values.
 */
function keepScriptChanges(before: RequestView, scripted: RequestView, again: RequestView): RequestView {
  const pick = <T,>(b: T, s: T, a: T) => (s === b ? a : s);
  const headers: Record<string, string> = { ...again.headers };
  for (const [k, v] of Object.entries(before.headers)) {
    if (!(k in scripted.headers)) delete headers[k];
    else if (scripted.headers[k] !== v) headers[k] = scripted.headers[k];
  }
  for (const [k, v] of Object.entries(scripted.headers)) if (!(k in before.headers)) headers[k] = v;
  return {
    method: pick(before.method, scripted.method, again.method),
    url: pick(before.url, scripted.url, again.url),
    headers,
    body: pick(before.body, scripted.body, again.body),
  };
}

export async function resolveRequest(args: ResolveArgs): Promise<ResolvedRequest> {
  const { tab, getNode, signal } = args;
  const ctx = args.scriptContext ?? null;
  // 1-2: variables with the vault values fresh
  let vault: Record<string, string> = {};
  try {
    if (!args.preview) vault = await sendSteps.reloadVaultValues(args.activeWorkspaceId);
  } catch (err) {
    console.warn('Failed to load vault secrets before resolving request:', err);
  }
  checkAbort(signal);
  const vars = { ...args.baseVars, ...vault };
  // Steps 3-12 depend on the variables alone; the pre-request scripts may
  // change those, and then the request is built once more with them.
  const build = async (vars: Record<string, string>): Promise<Built> => {
    const sub = (s: string) => sendSteps.substitute(s, vars);

    // 3-4: settings and the parameter encoder
    const kind = kindOf(tab);
    const ownerWorkspace = (tab.collectionId && (getNode(tab.collectionId) as { workspaceId?: string } | null)?.workspaceId) || args.activeWorkspaceId;
    const settings = resolveSettings(kind, {
      ownValues: tab.settings,
      startNodeId: tab.collectionId,
      getNode,
      workspace: sendSteps.getWorkspace(ownerWorkspace ?? null),
    }).values;
    const enc = settings.encodeUrl === false ? (s: string) => s : encodeUrlPart;

    // 5-6: URL with path and query parameters
    const q = tab.url.indexOf('?');
    let url = sub((q >= 0 ? tab.url.slice(0, q) : tab.url).trim());
    for (const row of enabledRows(tab.pathParams)) {
      const value = enc(sub(row.value ?? ''));
      url = url.replace(new RegExp(`:${escapeRegExp(row.key)}\\b`, 'g'), () => value);
    }
    const query = enabledRows(tab.queryParams).map((r) => `${enc(r.key)}=${enc(sub(r.value ?? ''))}`);
    if (query.length) url += (url.includes('?') ? '&' : '?') + query.join('&');

    // 7: headers and body text
    let headers: Record<string, string> = {};
    for (const row of tab.headers ?? []) {
      if (row.enabled === false || blank(row.key)) continue;
      const name = row.key.trim();
      const existing = findKey(headers, name);
      if (existing !== undefined && existing === name) delete headers[existing];
      headers[name] = sub(row.value ?? '');
    }
    let bodyText: string | undefined;
    if (tab.bodyType === 'raw') bodyText = sub(tab.body ?? '') || undefined;
    else if (tab.bodyType === 'form-data' || tab.bodyType === 'x-www-form-urlencoded') {
      const rows = enabledRows(tab.bodyType === 'form-data' ? tab.bodyFormData : tab.bodyUrlEncoded);
      bodyText = rows.map((r) => `${componentEncode(r.key)}=${componentEncode(sub(r.value ?? ''))}`).join('&') || undefined;
    }

    // 8: authorization
    const secretHeaders: string[] = [];
    const auth = effectiveAuth(tab, getNode);
    const authValue = await authorizationHeaderFor(auth, vars);
    checkAbort(signal);
    const secrets = sendSecretValues({ variables: vars, secretNames: args.secretNames, values: authSecrets(auth, authValue, sub) });
    if (authValue) {
      for (const k of Object.keys(headers)) if (k.toLowerCase() === 'authorization') delete headers[k];
      headers.Authorization = authValue;
      secretHeaders.push('Authorization');
    }

    // 9: body shape per kind
    let method = tab.method || 'GET';
    let body: string | undefined;
    const setContentType = (v: string) => {
      if (findKey(headers, 'content-type') === undefined) headers['Content-Type'] = v;
    };
    const meta = tab.meta ?? {};
    const metaText = (k: string) => (typeof meta[k] === 'string' ? (meta[k] as string) : undefined);
    if (isGraphql(tab)) {
      method = 'POST';
      const queryText = metaText('graphqlQuery') ?? tab.body ?? '';
      const varsText = metaText('graphqlVariables') ?? headers['X-GraphQL-Variables'] ?? '';
      const payload: Record<string, unknown> = { query: sub(queryText.trim()) };
      const varsSub = sub(varsText);
      if (!blank(varsSub)) {
        try {
          payload.variables = JSON.parse(varsSub);
        } catch {
          // unparsable variables are dropped
        }
      }
      body = JSON.stringify(payload);
      setContentType('application/json');
    } else if (isGrpc(tab)) {
      method = 'POST';
      body = sub((metaText('grpcRequestBody') ?? tab.body ?? '').trim()) || undefined;
      setContentType('application/grpc-web+json');
    } else {
      if (tab.bodyType === 'x-www-form-urlencoded') setContentType('application/x-www-form-urlencoded');
      if (tab.bodyType === 'raw' && !blank(bodyText)) {
        const ct = { json: 'application/json', xml: 'application/xml', html: 'text/html' }[tab.rawContentType ?? 'json'] ?? 'text/plain';
        setContentType(ct);
      }
      body = bodyText?.trim() || undefined;
    }

    // 10: form parts
    let formData: FormDataPart[] | undefined;
    if (tab.bodyType === 'form-data') {
      formData = enabledRows(tab.bodyFormData).map((r) => {
        const type = r.type ?? 'text';
        const part: FormDataPart = { key: sub(r.key.trim()), type };
        if (type === 'file') part.filePath = r.filePath;
        else part.value = sub(r.value ?? '');
        return part;
      });
    }

    // 11: header finishing
    const host = hostOf(url);
    const finished: Record<string, string> = {};
    let hostKept = false;
    for (const [rawName, rawValue] of Object.entries(headers)) {
      const name = rawName.trim();
      if (!name || name.toLowerCase() === 'content-length') continue;
      const value = String(rawValue).trim();
      if (name.toLowerCase() === 'host') {
        if (value === '' || value === PLACEHOLDER) {
          if (host) {
            finished.Host = host;
            hostKept = true;
          }
          continue;
        }
        finished[name] = value;
        hostKept = true;
        continue;
      }
      if (value === PLACEHOLDER) continue;
      finished[name] = value;
    }
    if (host && !hostKept) finished.Host = host;
    headers = finished;

    // 12: gRPC path, the service named with its package as servers route it
    const bareSvc = metaText('grpcSelectedService');
    const svc = bareSvc ? qualifiedService(bareSvc, meta.grpcProtoContent) : bareSvc;
    const mth = metaText('grpcSelectedMethod');
    if (isGrpc(tab) && svc && mth && !url.includes(`/${svc}/${mth}`)) url = `${url.replace(/\/+$/, '')}/${svc}/${mth}`;

    return { method, url, headers, body, formData, settings, secretHeaders, secrets };
  };
  const first = await build(vars);
  const { method, url, headers } = first;
  let { body, formData, settings, secretHeaders, secrets } = first;
  // Requests the scripts send go out with this request's settings (TLS, time-out, redirects, cookies).
  if (typeof ctx?.useSendOptions === 'function') (ctx.useSendOptions as (o: HttpRequestOptions) => void)(settingsToOptions(settings));

  // 13: scripts
  const ancestors = args.preview ? [] : ancestorFolders(tab, getNode);
  let view: RequestView = { method, url, headers, body };
  let global: Record<string, unknown> = {};
  const opts = { signal };
  const root = ancestors[0];
  if (root && !blank(scriptOf(root, 'global'))) {
    global = await sendSteps.runGlobalScript(scriptOf(root, 'global'), args.onScriptLog, ctx, opts);
    checkAbort(signal);
  }
  let anyPre = false;
  for (const folder of ancestors) {
    const s = scriptOf(folder, 'pre_request');
    if (blank(s)) continue;
    anyPre = true;
    view = await sendSteps.runPreRequestScript(s, view, args.onScriptLog, global, ctx, opts);
    checkAbort(signal);
  }
  if (!args.preview && !blank(tab.preRequestScript)) {
    anyPre = true;
    view = await sendSteps.runPreRequestScript(tab.preRequestScript, view, args.onScriptLog, global, ctx, opts);
    checkAbort(signal);
  }

  // Values the scripts set count in the request they run for: it is built
  // again with them, and what the scripts changed of it is kept.
  let sentVars = vars;
  if (anyPre || (root && !blank(scriptOf(root, 'global')))) {
    const writes = typeof ctx?.writes === 'function' ? (ctx.writes as () => number)() : 0;
    if (writes > 0 && typeof ctx?.over === 'function') {
      sentVars = (ctx.over as (v: Record<string, string>) => Record<string, string>)(vars);
      const again = await build(sentVars);
      checkAbort(signal);
      view = keepScriptChanges({ method, url, headers, body }, view, again);
      ({ formData, settings, secretHeaders, secrets } = again);
      body = again.body;
    }
  }

  // 14: the resolved request
  const resolved: ResolvedRequest = {
    method: view.method,
    url: view.url,
    headers: { ...view.headers },
    settings,
    secretHeaders,
  };
  Object.defineProperty(resolved, 'vars', { value: sentVars, enumerable: false });
  Object.defineProperty(resolved, 'secrets', { value: secrets, enumerable: false });
  // Scripts see form parts as their URL-encoded text; unless one changed that
  // text, the parts (with their files) are what goes out.
  const hasParts = !!formData && formData.length > 0;
  if (anyPre && view.body !== undefined && view.body !== null && (!hasParts || view.body !== body)) resolved.body = view.body as string;
  else if (hasParts) resolved.formData = formData;
  else if (body) resolved.body = body;
  return resolved;
}

// Cancel handles: one per send, never shared.
const inFlight = new Map<string, AbortController>();

export function cancelSend(requestId: string): void {
  const c = inFlight.get(requestId);
  if (c) c.abort();
  cancelHttpRequest(requestId).catch(() => {});
}

export const isSendInFlight = (requestId: string) => inFlight.has(requestId);

export interface ExecuteArgs {
  tab: RequestTab;
  baseVars: Record<string, string>;
  workspaceId: string | null;
  accountId: string | null;
  getNode: GetNode;
  onScriptLog: LogFn;
  recordHistory?: boolean;
  scriptContext?: ScriptContextLike | null;
  requestId?: string;
  /** Names of the variables marked secret in any scope of the tab: history keeps their values masked. */
  secretNames?: readonly string[];
}

/** The masker for what history keeps of a send: its secrets, and whatever its credential headers carried. */
function historyMasker(resolved: ResolvedRequest, headers: Record<string, string>, more: string[]): SecretMasker {
  return secretMasker([...(resolved.secrets ?? []), ...more, ...sendSecretValues({ headers })]);
}

function abortable<T>(p: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(cancelledError());
    const onAbort = () => reject(cancelledError());
    signal.addEventListener('abort', onAbort, { once: true });
    p.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

/** The response as scripts read it (their own names, kept for the scripts users wrote). */
const scriptResponse = (r: HttpResponse): ResponseInput => ({ status: r.status, headers: r.headers, body: r.body, elapsed_ms: r.elapsedMs, size: r.size });

class FileReadsNotConfirmed extends Error {}

/**
 * The native side reads only local files this user chose on this machine and
 * refuses a send naming others; the user is asked about those, and a send
 * they allow goes out once more.
 */
async function sendAskingForFiles(callArgs: HttpCallArgs, tab: ExecuteArgs['tab'], signal: AbortSignal): Promise<HttpResponse> {
  try {
    return await abortable(httpRequest(callArgs), signal);
  } catch (err) {
    const files = unpickedFilesOf(err);
    if (!files || signal.aborted) throw err;
    if (!(await sendSteps.confirmFileReads(tab, files))) throw new FileReadsNotConfirmed(`Not sent: reading ${files.join(', ')} was not confirmed.`);
    checkAbort(signal);
    return await abortable(httpRequest(callArgs), signal);
  }
}

export async function executeRequest(args: ExecuteArgs): Promise<SendResult> {
  const requestId = args.requestId ?? newId();
  const controller = new AbortController();
  inFlight.set(requestId, controller);
  const signal = controller.signal;
  const recordHistory = args.recordHistory !== false;
  const ctx = args.scriptContext ?? null;
  try {
    let resolved: ResolvedRequest;
    try {
      resolved = await resolveRequest({
        tab: args.tab,
        baseVars: args.baseVars,
        activeWorkspaceId: args.workspaceId,
        getNode: args.getNode,
        onScriptLog: args.onScriptLog,
        scriptContext: ctx,
        signal,
        secretNames: args.secretNames,
      });
    } catch (err) {
      const message =
        err instanceof Error && err.message === CANCELLED
          ? describeSendError(CANCELLED, args.tab.url)
          : err instanceof Error
            ? err.message
            : String(err);
      return { resolved: null, response: failedResponse(message), error: message };
    }

    const options: HttpRequestOptions = { ...settingsToOptions(resolved.settings), requestId, accountId: args.accountId ?? null };
    const callArgs: HttpCallArgs = { method: resolved.method, url: resolved.url, options };
    if (Object.keys(resolved.headers).length) callArgs.headers = resolved.headers;
    const grpc = isGrpc(args.tab);
    if (grpc) {
      // The frame is bytes, not text: it travels as Base64 and leaves as itself.
      callArgs.body = bytesToBase64(grpcWebFrame(resolved.body?.trim() ? resolved.body : '{}'));
      options.bodyBase64 = true;
    }
    else if (resolved.body !== undefined) callArgs.body = resolved.body;
    else if (resolved.formData?.some((p) => p.type === 'file' && isPageFile(p.filePath))) {
      // Files chosen in the browser: the page builds the body with their bytes.
      try {
        const built = await pageMultipart(resolved.formData);
        const headers = { ...resolved.headers };
        for (const k of Object.keys(headers)) if (k.toLowerCase() === 'content-type') delete headers[k];
        callArgs.headers = { ...headers, 'Content-Type': built.contentType };
        callArgs.body = built.bodyBase64;
        options.bodyBase64 = true;
      } catch (err) {
        const message = err instanceof Error ? err.message : String(err);
        return { resolved: null, response: failedResponse(message), error: message };
      }
    } else if (resolved.formData) callArgs.formData = resolved.formData;
    // What scripts and history see of the body: the message, not its frame.
    const shownBody = grpc || options.bodyBase64 ? resolved.body : callArgs.body ?? undefined;
    // Tokens a refresh brought in the middle of the send, masked in history like the first.
    const refreshed: string[] = [];

    try {
      let answer = await sendAskingForFiles(callArgs, args.tab, signal);
      if (answer.status === 401) {
        await sendSteps.refreshAppTokenFor(resolved.url).catch(() => {});
        const auth = effectiveAuth(args.tab, args.getNode);
        if (auth.authType === 'oauth2' && auth.oauth2ProfileId) {
          try {
            const header = await sendSteps.refreshOAuth2Header(auth.oauth2ProfileId, args.baseVars);
            if (header) {
              const headers = { ...callArgs.headers };
              for (const k of Object.keys(headers)) if (k.toLowerCase() === 'authorization') delete headers[k];
              headers.Authorization = header;
              refreshed.push(credentialOf(header));
              answer = await abortable(httpRequest({ ...callArgs, headers }), signal);
            }
          } catch (err) {
            if (signal.aborted) throw err;
            // the first answer stands
          }
        }
      }
      checkAbort(signal);
      if (grpc) answer = decodeGrpcWebResponse(answer);

      // post-response scripts
      const sentHeaders = callArgs.headers ?? {};
      const view: RequestView = { method: resolved.method, url: resolved.url, headers: sentHeaders, body: shownBody };
      const opts = { signal };
      const scripts: string[] = [];
      if (!blank(args.tab.postResponseScript)) scripts.push(args.tab.postResponseScript);
      for (const folder of [...ancestorFolders(args.tab, args.getNode)].reverse()) {
        const s = scriptOf(folder, 'post_response');
        if (!blank(s)) scripts.push(s);
      }
      let shown: HttpResponse = answer;
      let testResults: TestResultLike[] | undefined;
      let global: Record<string, unknown> = {};
      for (const s of scripts) {
        const out = await sendSteps.runPostResponseScript(s, view, scriptResponse(shown), args.onScriptLog, global, ctx, opts);
        checkAbort(signal);
        shown = { ...shown, ...out.modifiedResponse };
        global = out.global;
        testResults = [...(testResults ?? []), ...out.testResults];
      }

      if (recordHistory) {
        // A large answer's record is made once the answer is drawn: the masking reads the whole body.
        const large = answer.body.length + (shownBody?.length ?? 0) >= RECORD_AFTER_VIEW_CHARS;
        afterShown(() => {
          const m = historyMasker(resolved, sentHeaders, refreshed);
          const formData = (callArgs.formData ?? resolved.formData) as unknown[] | undefined;
          const response: HttpResponse = { ...answer, headers: m.headers(answer.headers), body: m.text(answer.body) };
          if (answer.setCookieHeaders) response.setCookieHeaders = answer.setCookieHeaders.map(() => MASK);
          return sendSteps.recordSentRequest({
            workspaceId: args.workspaceId,
            request: {
              method: resolved.method,
              url: m.text(resolved.url),
              headers: m.headers(sentHeaders),
              body: shownBody === undefined ? undefined : m.text(shownBody),
              formData: formData && m.deep(formData),
            },
            protocol: sentProtocol(args.tab),
            response,
          });
        }, large);
      }
      return testResults ? { resolved, response: shown, testResults } : { resolved, response: shown };
    } catch (err) {
      if (err instanceof FileReadsNotConfirmed) return { resolved: null, response: failedResponse(err.message), error: err.message };
      const message = describeSendError(signal.aborted ? CANCELLED : err, resolved.url);
      if (recordHistory) {
        // In the order of the sends: behind a large answer's record when one waits.
        afterShown(() => {
          const m = historyMasker(resolved, resolved.headers, refreshed);
          return sendSteps.recordFailedRequest({
            workspaceId: args.workspaceId,
            method: resolved.method,
            url: m.text(resolved.url),
            headers: m.headers(resolved.headers),
            body: resolved.body === undefined ? undefined : m.text(resolved.body),
            protocol: sentProtocol(args.tab),
            error: m.text(message),
          });
        }, false);
      }
      return { resolved, response: failedResponse(message), error: message };
    }
  } finally {
    inFlight.delete(requestId);
  }
}
