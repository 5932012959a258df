import {
  buildItemFromTab,
  getRequest,
  itemService,
  loadCollections,
  loadCollectionTree,
  useCollectionStore,
  type CollectionNode,
  type Item,
} from '@/features/collections';
import { addEnvironment } from '@/features/environments';
import { markedSecretValues, snapshotService, useSnapshotStore, writeSnapshot } from '@/features/history';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { DialogFilter } from '@/platform/dialog';
import { textFileTarget } from '@/platform/textFiles';
import { settingsService } from '@/services/settingsService';
import {
  buildExportFile,
  exportNodesOf,
  orderExportItems,
  parseExportDocument,
  type ExportNode,
  type ExportOptions,
  type ExportSelection,
} from './model/brevaneExport';
import { exampleToSnapshot, importRequestToTab } from './model/importTab';
import { markdownFileName, markdownTitleFromFileName } from './model/markdown';
import { buildPostmanCollection, countPostmanOmissions, parsePostmanEnvironment, variablesSummary, type PostmanOmissions, type PostmanRow } from './model/postman';
import {
  newUuid,
  type ImportError,
  type ImportNode,
  type ImportRequest,
  type ImportSaveResult,
  type ImportVariable,
} from './model/types';

// Storing what the readers produced and writing export files. Every import
// creates new items with new ids in the active workspace; nothing existing
// is replaced.

const activeWorkspace = () => useWorkspaceStore.getState().activeWorkspaceId ?? '';
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface FolderRecord {
  id: string;
  parentId: string | null;
  workspaceId?: string | null;
  name: string;
  sortOrder: number;
  description?: string | null;
  auth?: {
    auth_type: string;
    bearer_token?: string | null;
    basic_username?: string | null;
    basic_password?: string | null;
    oauth2_profile_id?: string | null;
  } | null;
  scripts?: { script_type: string; content: string }[];
  variables?: { key: string; value: string; sortOrder?: number; enabled?: boolean; secret?: boolean; description?: string | null }[];
  settings?: Record<string, Record<string, unknown>>;
}

const orNull = <T,>(v: T | undefined | null): T | null => (v === undefined ? null : v);

export async function saveFolderRecord(f: FolderRecord): Promise<void> {
  const data: Record<string, unknown> = {
    description: orNull(f.description),
    auth: f.auth
      ? {
          authType: f.auth.auth_type,
          bearerToken: orNull(f.auth.bearer_token),
          basicUsername: orNull(f.auth.basic_username),
          basicPassword: orNull(f.auth.basic_password),
          oauth2ProfileId: orNull(f.auth.oauth2_profile_id),
        }
      : null,
    scripts: (f.scripts ?? []).map((s) => ({ scriptType: s.script_type, content: s.content })),
    variables: (f.variables ?? []).map((v, i) => ({
      key: v.key,
      value: v.value,
      sortOrder: typeof v.sortOrder === 'number' ? v.sortOrder : i,
      enabled: v.enabled !== false,
      secret: v.secret === true,
      description: orNull(v.description),
    })),
  };
  if (f.settings && Object.keys(f.settings).length > 0) data.settings = f.settings;
  await itemService.saveItem({
    id: f.id,
    workspaceId: f.workspaceId ?? '',
    parentId: f.parentId,
    kind: 'folder',
    name: f.name,
    sortOrder: f.sortOrder,
    data,
  });
}

/**
 * The nodes with their top-level ones placed after the workspace's existing collections, in
 * the order they came: every device then lists the collections alike, where equal orders
 * would leave it to each device. Nodes already stored under the same ids do not count.
 */
export async function placedAfterExisting<T extends { id: string; parentId: string | null; sortOrder: number }>(nodes: T[]): Promise<T[]> {
  const workspaceId = activeWorkspace();
  if (!workspaceId || !nodes.some((n) => n.parentId === null)) return nodes;
  const own = new Set(nodes.map((n) => n.id));
  let next = 0;
  for (const item of await itemService.loadItemTree(workspaceId))
    if (item.parentId === null && !own.has(item.id)) next = Math.max(next, item.sortOrder + 1);
  const top = nodes.filter((n) => n.parentId === null).sort((a, b) => a.sortOrder - b.sortOrder);
  const order = new Map(top.map((n, i) => [n.id, next + i]));
  return nodes.map((n) => (order.has(n.id) ? { ...n, sortOrder: order.get(n.id)! } : n));
}

export async function saveImportTree(
  given: ImportNode[],
  requests: ImportRequest[],
  variables?: ImportVariable[],
  opts: { warnings?: string[] } = {},
): Promise<ImportSaveResult> {
  const workspaceId = activeWorkspace();
  const nodes = await placedAfterExisting(given);
  const result: ImportSaveResult = { savedFolders: 0, savedRequests: 0, savedSnapshots: 0, errors: [], warnings: opts.warnings ?? [] };
  const byId = new Map(requests.map((r) => [r.id, r]));
  const fail = (nodeId: string, nodeName: string, err: unknown) => result.errors.push({ nodeId, nodeName, reason: errorText(err) });
  // A node that was not stored takes its whole subtree with it: the subtree is reported with it, once,
  // instead of each child failing on its missing parent. A full disk ends the import at its first failure.
  const notStored = new Map<string, ImportError>();
  let stoppedBy: ImportError | null = null;
  let leftOut = 0;
  await markImportStarted(nodes);

  for (const node of nodes) {
    const blockedBy = node.parentId ? notStored.get(node.parentId) : undefined;
    if (stoppedBy || blockedBy) {
      leftOut++;
      if (blockedBy) notStored.set(node.id, blockedBy);
      continue;
    }
    const errorsBefore = result.errors.length;
    try {
      if (node.type === 'folder') {
        await saveFolderRecord({
          id: node.id,
          parentId: node.parentId,
          workspaceId,
          name: node.name,
          sortOrder: node.sortOrder,
          description: node.description ?? null,
          auth: node.auth
            ? {
                auth_type: node.auth.authType,
                bearer_token: orNull(node.auth.bearerToken),
                basic_username: orNull(node.auth.basicUsername),
                basic_password: orNull(node.auth.basicPassword),
                oauth2_profile_id: null,
              }
            : null,
          scripts: (node.scripts ?? []).map((s) => ({ script_type: s.scriptType, content: s.content })),
          variables: node.parentId === null ? (variables ?? []) : [],
          settings: node.settings,
        });
        result.savedFolders++;
        continue;
      }
      const rec = byId.get(node.id);
      if (!rec) throw new Error(`No request data for node "${node.name}" (id: ${node.id}).`);
      if (!node.parentId) throw new Error(`Request "${node.name}" has no parent folder.`);
      const tab = importRequestToTab(rec, rec.id, node.name);
      await itemService.saveItem(buildItemFromTab(tab, node.parentId, rec.id, workspaceId, node.sortOrder));
      result.savedRequests++;
      const examples = rec.examples ?? [];
      for (let i = examples.length - 1; i >= 0; i--) {
        const ex = examples[i];
        try {
          const snap = exampleToSnapshot(ex, tab);
          await writeSnapshot(rec.id, workspaceId || null, snap.frozen, snap.response, ex.name);
          result.savedSnapshots++;
        } catch (err) {
          fail(node.id, `${node.name} / example "${ex.name}"`, err);
        }
      }
    } catch (err) {
      fail(node.id, node.name, err);
      const error = result.errors[result.errors.length - 1];
      notStored.set(node.id, error);
      if (DISK_FULL.test(error.reason)) stoppedBy = error;
    }
    if (!stoppedBy && result.errors.length > errorsBefore && DISK_FULL.test(result.errors[result.errors.length - 1].reason)) {
      stoppedBy = result.errors[result.errors.length - 1];
    }
  }
  if (leftOut > 0) {
    result.errors.push({
      nodeId: '',
      nodeName: stoppedBy ? 'Import stopped' : 'Not stored',
      reason: stoppedBy
        ? `${leftOut} more item${leftOut === 1 ? '' : 's'} were not stored: ${stoppedBy.reason}`
        : `${leftOut} item${leftOut === 1 ? '' : 's'} inside the folders above were not stored with them`,
    });
  }
  await markImportFinished();
  if (result.savedSnapshots > 0 && workspaceId) {
    try {
      await useSnapshotStore.getState().loadForWorkspace(workspaceId);
    } catch (err) {
      console.warn('Failed to reload snapshots after import:', err);
    }
  }
  return result;
}

const DISK_FULL = /database or disk is full|no space left on device/i;

/** The setting that marks an import in progress; a start that finds it says the import did not finish. */
export const IMPORT_MARK = 'import_in_progress';

async function markImportStarted(nodes: ImportNode[]): Promise<void> {
  const ids = new Set(nodes.map((n) => n.id));
  const collections = nodes.filter((n) => n.parentId === null || !ids.has(n.parentId)).map((n) => n.name);
  try {
    await settingsService.setSetting(IMPORT_MARK, JSON.stringify({ collections, startedAt: new Date().toISOString() }));
  } catch (err) {
    console.warn('Could not mark the import as started:', err);
  }
}

async function markImportFinished(): Promise<void> {
  try {
    await settingsService.removeSetting(IMPORT_MARK);
  } catch (err) {
    console.warn('Could not mark the import as finished:', err);
  }
}

/** Shows an import tree in the collection tree at once, before its items are stored. */
export function addImportNodes(nodes: ImportNode[], variables?: ImportVariable[]): void {
  const store = useCollectionStore.getState();
  for (const n of nodes) {
    const node: Omit<CollectionNode, 'id'> & { id: string } = {
      id: n.id,
      parentId: n.parentId,
      name: n.name,
      type: n.type,
      sortOrder: n.sortOrder,
    };
    if (n.method) node.method = n.method;
    if (n.type === 'request') node.tabKind = 'http';
    if (n.description) node.description = n.description;
    if (n.auth) node.auth = { ...n.auth, oauth2ProfileId: null };
    if (n.scripts) node.scripts = n.scripts;
    if (n.parentId === null && variables?.length)
      node.variables = variables.map((v, i) => ({ ...v, sortOrder: i, description: v.description ?? null }));
    store.addNode(node);
  }
}

export async function reloadTree(): Promise<void> {
  const nodes = await loadCollectionTree();
  const store = useCollectionStore.getState();
  store.loadNodes(nodes);
  store.clearAllCollectionDirty();
}

// ---- our own format ---------------------------------------------------------

export interface ExportImportResult {
  savedFolders: number;
  savedRequests: number;
  errors: ImportError[];
}

export async function importExportNodes(given: ExportNode[]): Promise<ExportImportResult> {
  const workspaceId = activeWorkspace();
  const nodes = await placedAfterExisting(given);
  const newIds = new Map<string, string>();
  for (const n of nodes) if (!newIds.has(n.id)) newIds.set(n.id, newUuid());
  const result: ExportImportResult = { savedFolders: 0, savedRequests: 0, errors: [] };
  for (const n of nodes) {
    try {
      const parentId = n.parentId !== null ? (newIds.get(n.parentId) ?? null) : null;
      if (n.kind !== 'folder' && parentId === null) throw new Error('Request has no parent folder in the import');
      await itemService.saveItem({
        id: newIds.get(n.id)!,
        workspaceId,
        parentId,
        kind: n.kind,
        name: n.name,
        sortOrder: n.sortOrder,
        data: n.data ?? {},
      });
      if (n.kind === 'folder') result.savedFolders++;
      else result.savedRequests++;
    } catch (err) {
      result.errors.push({ nodeId: n.id, nodeName: n.name, reason: errorText(err) });
    }
  }
  return result;
}

/** Reads a file of our own format and stores its nodes. */
export async function importBrevaneDocument(value: unknown): Promise<ExportImportResult & { nodes: ExportNode[] }> {
  const nodes = exportNodesOf(parseExportDocument(value));
  return { ...(await importExportNodes(nodes)), nodes };
}

export async function collectExportItems(selection: ExportSelection): Promise<Item[]> {
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (!ws) return [];
  return orderExportItems(await itemService.loadItems(ws), selection);
}

/**
 * Writes text to a file the user picks. Where the program has no native save dialog (the
 * browser shell), the page hands the text to the browser as a download instead.
 */
export async function saveTextFile(fileName: string, contents: string, filters: DialogFilter[]): Promise<'saved' | 'cancelled'> {
  const target = textFileTarget();
  const path = await target.save({ defaultPath: fileName, filters });
  if (!path) return 'cancelled';
  await target.writeTextFile(path, contents);
  return 'saved';
}

export async function exportToFile(selection: ExportSelection, opts: ExportOptions = {}): Promise<'saved' | 'cancelled'> {
  const secrets = opts.includeSecrets ? [] : (opts.secrets ?? markedSecretValues());
  const file = buildExportFile(await collectExportItems(selection), selection, { ...opts, secrets });
  return saveTextFile(file.filename, file.body, [{ name: 'Brevane export', extensions: ['json'] }]);
}

// ---- Postman export -----------------------------------------------------------

export async function collectExportRows(selection: ExportSelection): Promise<{ row: PostmanRow; requestFull: PostmanRow | null }[]> {
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (!ws) return [];
  const rows = (await loadCollections(ws)) as PostmanRow[];
  const asItems = rows.map((r) => ({ id: String(r.id), parentId: (r.parent_id as string | null) ?? null, sortOrder: Number(r.sort_order ?? 0) }));
  const ordered = orderExportItems(asItems as Item[], selection);
  const byId = new Map(rows.map((r) => [String(r.id), r]));
  const out: { row: PostmanRow; requestFull: PostmanRow | null }[] = [];
  for (const item of ordered) {
    const row = byId.get(item.id)!;
    out.push({ row, requestFull: row.type === 'request' ? ((await getRequest(item.id)) as PostmanRow | null) : null });
  }
  return out;
}

export interface PostmanExport {
  name: string;
  fileName: string;
  doc: Record<string, unknown>;
  /** What the file leaves out of the exported items, counted. */
  omissions: PostmanOmissions;
}

/** The Postman document of a selection, and what it leaves out, before anything is written. */
export async function preparePostmanExport(selection: ExportSelection): Promise<PostmanExport> {
  const rows = await collectExportRows(selection);
  if (rows.length === 0) throw new Error('No data to export (empty selection)');
  const name = String(rows[0].row.name ?? '') || 'Collection';
  const byId = Object.fromEntries(rows.map((r) => [String(r.row.id), r.requestFull]));
  const doc = buildPostmanCollection(
    rows.map((r) => r.row),
    byId,
    name,
  );
  const snapshots = new Map<string, number>();
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (ws) {
    try {
      for (const s of await snapshotService.listForWorkspace(ws)) snapshots.set(s.requestId, (snapshots.get(s.requestId) ?? 0) + 1);
    } catch (err) {
      console.warn('Failed to count snapshots for the export:', err);
    }
  }
  const omissions = countPostmanOmissions(
    rows.map((r) => r.row),
    byId,
    (id) => snapshots.get(id) ?? 0,
  );
  const base = name.replace(/[/\\?%*:|"<>]/g, '_').slice(0, 80) || 'export';
  return { name, fileName: `${base}.postman_collection.json`, doc, omissions };
}

export async function exportPostmanToFile(prepared: PostmanExport): Promise<'saved' | 'cancelled'> {
  return saveTextFile(prepared.fileName, JSON.stringify(prepared.doc, null, 2), [{ name: 'Postman collection', extensions: ['json'] }]);
}

// ---- environments -------------------------------------------------------------

export function importPostmanEnvironment(value: unknown): { id: string; summary: string } {
  const record = parsePostmanEnvironment(value);
  if (!useWorkspaceStore.getState().activeWorkspaceId) throw new Error('Cannot import an environment without an active workspace');
  const id = addEnvironment({ name: record.name, variables: record.variables });
  if (!useEnvironmentStore.getState().activeEnvironmentId) useEnvironmentStore.getState().setActiveEnvironment(id);
  const vars = Object.values(record.variables);
  return { id, summary: variablesSummary(`Imported environment "${record.name}" (${vars.length} variables).`, vars) };
}

// ---- Markdown -----------------------------------------------------------------

export async function importMarkdownFile(file: File): Promise<string> {
  const text = await file.text();
  return useRequestTabsStore.getState().openTab({
    kind: 'markdown',
    name: markdownTitleFromFileName(file.name),
    meta: { markdownContent: text, markdownViewMode: 'split' },
  });
}

export function saveMarkdownFile(title: string, text: string): Promise<'saved' | 'cancelled'> {
  return saveTextFile(markdownFileName(title), text, [{ name: 'Markdown', extensions: ['md', 'markdown'] }]);
}

export async function exportMarkdownNote(itemId: string, itemName: string): Promise<'saved' | 'cancelled'> {
  const tab = useRequestTabsStore.getState().tabs.find((t) => t.collectionId === itemId);
  const open = tab?.meta?.markdownContent;
  const text = typeof open === 'string' ? open : String((await getRequest(itemId))?.body ?? '');
  const title = tab && tab.name !== '' ? tab.name : itemName;
  return saveMarkdownFile(title, text);
}
