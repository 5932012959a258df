// The common form every outside reader (Postman, Insomnia, cURL) produces and
// the one save step stores: folders and requests in tree order, the request
// records, the collection variables and what the reader could not carry over.

export interface ImportAuth {
  authType: 'none' | 'bearer' | 'basic' | 'inherit';
  bearerToken?: string;
  basicUsername?: string;
  basicPassword?: string;
}

export interface ImportScript {
  scriptType: 'pre_request' | 'post_response';
  content: string;
}

export interface ImportNode {
  id: string;
  parentId: string | null;
  name: string;
  type: 'folder' | 'request';
  sortOrder: number;
  method?: string;
  description?: string | null;
  auth?: ImportAuth | null;
  scripts?: ImportScript[];
  settings?: Record<string, Record<string, unknown>>;
}

export interface ImportRow {
  key: string;
  value: string;
  enabled: boolean;
  description?: string;
}

export interface ImportFormRow extends ImportRow {
  type: 'text' | 'file';
  filePath?: string;
}

export interface ImportRequest {
  id: string;
  name: string;
  method: string;
  url: string;
  headers: Record<string, string>;
  headerRows?: ImportRow[];
  queryParamRows?: ImportRow[];
  pathParamRows?: ImportRow[];
  pathParamValues?: Record<string, string>;
  auth?: ImportAuth;
  bodyType?: string;
  rawContentType?: string;
  body?: string;
  bodyUrlEncoded?: ImportRow[];
  bodyFormData?: ImportFormRow[];
  preRequestScript?: string;
  postResponseScript?: string;
  settings?: Record<string, unknown>;
  examples?: ImportExample[];
}

export interface ImportExample {
  name: string;
  status: number;
  headers: Record<string, string>;
  setCookieHeaders?: string[];
  body: string;
  responseTimeMs?: number;
  originalRequest?: Omit<ImportRequest, 'id' | 'name'>;
}

export interface ImportVariable {
  key: string;
  value: string;
  enabled: boolean;
  secret: boolean;
  description?: string | null;
}

export interface ImportTree {
  nodes: ImportNode[];
  requests: ImportRequest[];
  variables?: ImportVariable[];
  rootId?: string;
  warnings?: string[];
  /** Settings of the import that weaken a request's security, said apart from the warnings. */
  security?: string[];
  /** Labels of the items whose description the reader had to leave out. */
  droppedDescriptions?: string[];
}

export interface ImportError {
  nodeId: string;
  nodeName: string;
  reason: string;
}

export interface ImportSaveResult {
  savedFolders: number;
  savedRequests: number;
  savedSnapshots: number;
  errors: ImportError[];
  warnings: string[];
}

/** A local file an imported request would read or name when sent. */
export interface FileReference {
  requestId: string;
  requestName: string;
  /** "form-data" for a file field (with its key), "binary" for a whole-body file. */
  field: 'form-data' | 'binary';
  key?: string;
  path: string;
}

/** An imported script that will run on the next send of its request or folder. */
export interface ImportedScript {
  owner: string;
  scriptType: 'pre_request' | 'post_response';
  content: string;
}

export const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
export const isText = (v: unknown): v is string => typeof v === 'string';
export const nonBlank = (v: unknown): v is string => isText(v) && v.trim() !== '';

/** Absent and null give the empty text, objects and lists their JSON text, anything else its text form. */
export function valueToText(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

/** A non-blank text, or the non-blank `content` of a description object. */
export function descriptionText(v: unknown): string | undefined {
  if (nonBlank(v)) return v;
  if (isObj(v) && nonBlank(v.content)) return v.content;
  return undefined;
}

export function newUuid(): string {
  return crypto.randomUUID();
}

/** Files named by the requests of a tree: form-data file fields and binary bodies. */
export function fileReferencesOf(tree: Pick<ImportTree, 'requests'>): FileReference[] {
  const out: FileReference[] = [];
  for (const r of tree.requests) {
    for (const row of r.bodyFormData ?? [])
      if (row.type === 'file' && nonBlank(row.filePath))
        out.push({ requestId: r.id, requestName: r.name, field: 'form-data', key: row.key, path: row.filePath });
    if (r.bodyType === 'binary' && nonBlank(r.body))
      out.push({ requestId: r.id, requestName: r.name, field: 'binary', path: r.body });
  }
  return out;
}

/** Every script of a tree, folders first in tree order, then requests. */
export function scriptsOf(tree: Pick<ImportTree, 'nodes' | 'requests'>): ImportedScript[] {
  const out: ImportedScript[] = [];
  for (const n of tree.nodes)
    for (const s of n.scripts ?? []) if (nonBlank(s.content)) out.push({ owner: n.name, scriptType: s.scriptType, content: s.content });
  for (const r of tree.requests) {
    if (nonBlank(r.preRequestScript)) out.push({ owner: r.name, scriptType: 'pre_request', content: r.preRequestScript });
    if (nonBlank(r.postResponseScript)) out.push({ owner: r.name, scriptType: 'post_response', content: r.postResponseScript });
  }
  return out;
}
