import { isDefaultHeader } from '@/stores/requestTabs/model';
import { loadTestable } from './loadTestable';
import { newPlan, type NameValue, type Obj, type Plan, type Step } from './plan';

// A plan built from the workspace tree: one thread group whose steps are a
// request, or a collection's or folder's requests with its folders as
// transactions.

export type { TreeNode } from './loadTestable';
import type { TreeNode } from './loadTestable';
interface Row {
  enabled?: boolean;
  key?: string;
  value?: string;
  param_type?: string;
  field_type?: string;
  is_default?: boolean;
}
export interface SavedRequest {
  name?: string;
  method?: string;
  url?: string;
  params?: Row[];
  headers?: Row[];
  body_type?: string;
  raw_content_type?: string | null;
  body?: string | null;
  body_params?: Row[];
  auth?: { auth_type?: string | null; bearer_token?: string | null; basic_username?: string | null; basic_password?: string | null } | null;
  scripts?: { script_type: string; content: string }[];
  /** A GraphQL request's query and variables text (present only on GraphQL requests). */
  graphql?: { query?: string; variables?: string } | null;
}
export interface BuildSources {
  children(id: string): TreeNode[];
  request(id: string): Promise<SavedRequest | null>;
  /** The auth a request inherits from its folders (authType, bearerToken, basicUsername, basicPassword). */
  inheritedAuth(id: string): { authType?: string; bearerToken?: string | null; basicUsername?: string | null; basicPassword?: string | null };
}
export interface BuildWarning {
  nodeId: string;
  message: string;
}

export const SCRIPT_HEADER = [
  '// Imported from a Brevane request script.',
  "// Its brevane.* API (request, response, environment, variables, collectionVariables, sendRequest, expect)",
  "// is not the load-test engine's brevane.* API (vars, vu, log, response, test): see the engine's",
  '// script module in the brevane-meter documentation for what a load-test script can use.',
  '// Carried over without change: it will likely need rewriting before it runs in the load test.',
  '',
].join('\n');

const blank = (s: unknown) => typeof s !== 'string' || s.trim() === '';

const RAW_TYPES: Record<string, string> = { text: 'text/plain', html: 'text/html', xml: 'application/xml' };

function authOf(type: string | null | undefined, a: { token?: string | null; username?: string | null; password?: string | null }): Obj | undefined {
  if (type === 'bearer') return { type: 'bearer', token: a.token ?? '' };
  if (type === 'basic') return { type: 'basic', username: a.username ?? '', password: a.password ?? '' };
  return undefined;
}

function stepOf(node: TreeNode, r: SavedRequest, src: BuildSources, warn: (m: string) => void): Step {
  let url = (r.url ?? '').split('?')[0];
  for (const p of r.params ?? [])
    if (p.param_type === 'path' && p.enabled !== false && p.key)
      url = url.replace(new RegExp(`:${p.key.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\b`, 'g'), () => p.value ?? '');
  const pairs = (rows: Row[] | undefined, keep: (r: Row) => boolean): NameValue[] =>
    (rows ?? []).filter((x) => x.enabled !== false && !blank(x.key) && keep(x)).map((x) => ({ name: x.key!, value: x.value ?? '' }));
  const http: Obj = { method: r.method || 'GET', url };
  // The editor's own default rows (a Host or Content-Length it fills in when sending) are not the request's.
  const headers = pairs(r.headers, (h) => !(h.is_default === true && isDefaultHeader(h.key, h.value)));
  if (headers.length) http.headers = headers;
  const query = pairs(r.params, (x) => x.param_type === 'query');
  if (query.length) http.query = query;
  const type = r.body_type || 'none';
  if (r.graphql) {
    // The app always sends a GraphQL request as a JSON POST of its query and variables.
    http.method = 'POST';
    const gql: Obj = { type: 'graphql', query: r.graphql.query ?? r.body ?? '' };
    const vars = r.graphql.variables ?? '';
    if (!blank(vars)) {
      let parsed: unknown;
      try {
        parsed = JSON.parse(vars);
      } catch {
        parsed = undefined;
      }
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) gql.variables = parsed;
      else warn('The GraphQL variables are not a JSON object and were left out: set them in the step\'s body by hand.');
    }
    http.body = gql;
  } else if (type === 'raw') {
    const raw = r.raw_content_type || 'json';
    http.body = raw === 'json' ? { type: 'json', content: r.body ?? '' } : { type: 'raw', content: r.body ?? '', contentType: RAW_TYPES[raw] ?? 'text/plain' };
  } else if (type === 'form-data') {
    const fields: NameValue[] = [];
    for (const p of r.body_params ?? []) {
      if (p.param_type !== 'form-data' || p.enabled === false || blank(p.key)) continue;
      if (p.field_type === 'file') {
        warn(`Form field "${p.key}" is a file upload and was skipped: file fields are supported neither by the desktop program's body editor nor by brevane-meter's multipart writer.`);
        continue;
      }
      fields.push({ name: p.key!, value: p.value ?? '' });
    }
    http.body = { type: 'form', fields };
  } else if (type === 'x-www-form-urlencoded') {
    http.body = { type: 'urlencoded', fields: pairs(r.body_params, (x) => x.param_type === 'x-www-form-urlencoded') };
  } else if (type === 'binary') {
    warn("Binary bodies cannot be edited in the desktop program's request editor, so there is nothing to import: the step has no body.");
  }
  const at = r.auth?.auth_type ?? 'none';
  if (at === 'bearer' || at === 'basic') http.auth = authOf(at, { token: r.auth?.bearer_token, username: r.auth?.basic_username, password: r.auth?.basic_password });
  else if (at === 'inherit') {
    const inh = src.inheritedAuth(node.id);
    const a = authOf(inh.authType, { token: inh.bearerToken, username: inh.basicUsername, password: inh.basicPassword });
    if (a) http.auth = a;
  } else if (at === 'oauth2')
    warn('OAuth 2.0 auth cannot be represented in a load-test plan, as brevane-meter has no OAuth 2.0 support: the step was imported with no auth; set its auth by hand when the target needs it.');
  const step: Step = { type: 'http', name: r.name || node.name, http };
  for (const [kind, key] of [['pre_request', 'preScript'], ['post_response', 'postScript']] as const) {
    const script = (r.scripts ?? []).find((s) => s.script_type === kind)?.content;
    if (!blank(script)) {
      step[key] = SCRIPT_HEADER + '\n' + script;
      warn(`The ${kind === 'pre_request' ? 'pre-request' : 'post-response'} script was carried over as it is and must be reviewed: the desktop program's brevane.* script API differs from brevane-meter's.`);
    }
  }
  return step;
}

export async function buildPlanFromNode(node: TreeNode, src: BuildSources): Promise<{ plan: Plan; warnings: BuildWarning[] }> {
  const plan = newPlan(node.name || 'untitled');
  const warnings: BuildWarning[] = [];
  const stepsOf = async (parent: TreeNode): Promise<Step[]> => {
    const out: Step[] = [];
    for (const child of src.children(parent.id)) {
      if (child.type === 'folder') {
        out.push({ type: 'transaction', name: child.name, steps: await stepsOf(child) });
        continue;
      }
      if (!loadTestable(child)) continue;
      const r = await src.request(child.id);
      if (!r) {
        warnings.push({ nodeId: child.id, message: `Request "${child.name}" could not be loaded — skipped.` });
        continue;
      }
      out.push(stepOf(child, r, src, (message) => warnings.push({ nodeId: child.id, message })));
    }
    return out;
  };
  if (node.type === 'request') {
    const r = await src.request(node.id);
    if (!r) warnings.push({ nodeId: node.id, message: `Request "${node.name}" could not be loaded.` });
    else plan.groups[0].steps = [stepOf(node, r, src, (message) => warnings.push({ nodeId: node.id, message }))];
  } else plan.groups[0].steps = await stepsOf(node);
  return { plan, warnings };
}
