import type { CollectionNode, ItemScript, ItemVariable } from './itemData';

// What the overview of a folder or collection works out from the tree: the
// chain of names above it, the live "$collection." values its Markdown text
// can name, the tables those values hold, the completion of names in its
// editor, and the edit of one script.

export interface FolderVariable {
  name: string;
  description: string;
  value: string;
}

type Lookup = (id: string) => CollectionNode | undefined;

/** The nodes from the collection down to this one; at most 1000 steps up, so a broken parent chain cannot loop. */
export function nodeChain(id: string, getNode: Lookup): CollectionNode[] {
  const chain: CollectionNode[] = [];
  const seen = new Set<string>();
  for (let n = getNode(id); n && !seen.has(n.id) && chain.length <= 1000; n = n.parentId ? getNode(n.parentId) : undefined) {
    seen.add(n.id);
    chain.unshift(n);
  }
  return chain;
}

const cell = (s: string) => s.replace(/\|/g, '&#124;');
const SEPARATOR = '| --- | --- | --- |';

export function childrenTable(children: CollectionNode[]): string {
  if (children.length === 0) return 'None';
  const rows = children.map((c) => `| ${cell(c.name)} | ${c.type === 'folder' ? 'Folder' : 'Request'} | ${c.method || '—'} |`);
  return ['| Name | Type | Method |', SEPARATOR, ...rows].join('\n');
}

export function variablesTable(variables: Partial<ItemVariable>[]): string {
  if (variables.length === 0) return 'None';
  const rows = variables.map(
    (v) =>
      `| ${cell(v.key ?? '')} | ${v.secret ? '••••••' : cell(v.value ?? '')} | ${v.enabled === false ? 'disabled' : 'enabled'} |`,
  );
  return ['| Key | Value | Status |', SEPARATOR, ...rows].join('\n');
}

const AUTH_NAMES: Record<string, string> = { bearer: 'Bearer Token', basic: 'Basic Auth', oauth2: 'OAuth 2.0' };

/** The live values about the folder that its overview text can name, in the order completion offers them. */
export function folderVariables(node: CollectionNode, getNode: Lookup, children: CollectionNode[]): FolderVariable[] {
  const isRoot = node.parentId === null;
  const chain = nodeChain(node.id, getNode);
  const path = chain.map((n, i) => (i === 0 ? n.name.trim() || 'None' : n.name.trim())).join(' / ');
  const variables = node.variables ?? [];
  return [
    { name: '$collection.name', description: 'Folder/collection name', value: node.name.trim() || 'None' },
    { name: '$collection.path', description: 'Path from root (breadcrumb)', value: path },
    { name: '$collection.type', description: 'Type (Folder / Collection)', value: isRoot ? 'Collection' : 'Folder' },
    { name: '$collection.isRoot', description: 'Root collection (Yes/No)', value: isRoot ? 'Yes' : 'No' },
    { name: '$collection.children', description: 'Child items list (table)', value: childrenTable(children) },
    { name: '$collection.children.count', description: 'Child count', value: String(children.length) },
    {
      name: '$collection.variables',
      description: 'Collection variables (table, root only)',
      value: isRoot && variables.length > 0 ? variablesTable(variables) : 'None',
    },
    { name: '$collection.auth', description: 'Default auth type', value: AUTH_NAMES[node.auth?.authType ?? ''] ?? 'None' },
  ];
}

export interface FolderContext {
  node: CollectionNode;
  /** From the collection down to the node. */
  chain: CollectionNode[];
  children: CollectionNode[];
  folder: FolderVariable[];
  rootVariables: Partial<ItemVariable>[];
}

/**
 * Everything the page of one folder shows about its place in the tree. It is
 * worked out on every keystroke in the page, so it reads the tree in one pass
 * for the children and a short walk up for the chain, without indexing a
 * large tree first.
 */
export function folderContext(nodes: CollectionNode[], id: string): FolderContext | null {
  const get = (x: string) => nodes.find((n) => n.id === x);
  const node = get(id);
  if (!node) return null;
  const chain = nodeChain(id, get);
  const children = nodes.filter((n) => n.parentId === id).sort((a, b) => a.sortOrder - b.sortOrder);
  const root = chain[0].parentId === null ? chain[0] : node;
  return { node, chain, children, folder: folderVariables(node, get, children), rootVariables: root.variables ?? [] };
}

/** The root's variables by trimmed key (blank keys left out), overlaid with the folder's live values. */
export function overviewVariableMap(rootVariables: Partial<ItemVariable>[], folder: FolderVariable[]): Record<string, string> {
  const map: Record<string, string> = {};
  for (const v of rootVariables) {
    const key = (v.key ?? '').trim();
    if (key) map[key] = v.value ?? '';
  }
  for (const f of folder) map[f.name] = f.value;
  return map;
}

export interface NameSuggestion {
  name: string;
  description: string;
}

export interface OverviewCompletion {
  /** Where the typed name starts (right after "{{") and where the replaced text ends. */
  from: number;
  to: number;
  items: NameSuggestion[];
}

/**
 * What the overview editor offers with the caret at `caret`: null unless an
 * open "{{" stands before it. The folder's values come first, then the root's
 * variables, then the dynamic ones when the typed part is empty or starts
 * with "$"; names holding the typed part, each once, twelve at most. A
 * choice replaces the typed part and a "}}" right after the caret.
 */
export function overviewCompletion(
  text: string,
  caret: number,
  folder: FolderVariable[],
  rootVariables: Partial<ItemVariable>[],
  dynamic: NameSuggestion[],
): OverviewCompletion | null {
  const before = text.slice(0, caret);
  const open = before.lastIndexOf('{{');
  if (open < 0 || before.slice(open + 2).includes('}}')) return null;
  const typed = before.slice(open + 2).replace(/^\s+/, '');
  const needle = typed.toLowerCase();
  const candidates: NameSuggestion[] = [
    ...folder.map((f) => ({ name: f.name, description: f.description })),
    ...rootVariables.map((v) => ({ name: (v.key ?? '').trim(), description: 'Collection variable' })).filter((v) => v.name),
    ...(typed === '' || typed.startsWith('$') ? dynamic : []),
  ];
  const seen = new Set<string>();
  const items: NameSuggestion[] = [];
  for (const c of candidates) {
    if (items.length === 12) break;
    if (seen.has(c.name) || !c.name.toLowerCase().includes(needle)) continue;
    seen.add(c.name);
    items.push(c);
  }
  const to = text.startsWith('}}', caret) ? caret + 2 : caret;
  return { from: open + 2, to, items };
}

export type ScriptType = 'global' | 'pre_request' | 'post_response';

export const scriptOf = (scripts: ItemScript[] | undefined, type: ScriptType) =>
  scripts?.find((s) => s.scriptType === type)?.content ?? '';

/** The scripts after an edit of one type: its entry takes the text, or a new entry is appended. */
export function withScript(scripts: ItemScript[] | undefined, type: ScriptType, content: string): ItemScript[] {
  const list = scripts ?? [];
  const i = list.findIndex((s) => s.scriptType === type);
  if (i < 0) return [...list, { scriptType: type, content }];
  return list.map((s, j) => (j === i ? { ...s, content } : s));
}
