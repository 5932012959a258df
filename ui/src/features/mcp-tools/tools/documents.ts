import { childrenOf, itemService, openRequestNode, type CollectionNode } from '@/features/collections';
import { resolveSettings, settingsFor, sourceLabel } from '@/services/send';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { invalidArgs, notFound } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { capText, toolResult } from '../host/result';
import { itemKind, storedItem } from './requestModel';
import { REQUEST_KIND_ENUM, bool, idArg, inheritedSettingsArg, obj, str, workspaceIdArg } from './schemas';
import { findTreeNode, flushPendingSaves, kindsWithSettings, nodePath, syncOpenTab, upsertTreeNode, validateSettingsMap, workspaceNodes } from './tree';
import { filterSettings, saveWorkspace } from '@/features/collections';

// Markdown documents and code scripts of the tree, and the request settings
// that requests inherit through folder, collection and workspace.

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

async function documentOf(id: string) {
  const node = await findTreeNode(id, 'request');
  const item = await storedItem(id, 'document');
  const kind = (item.kind ?? '').trim() || node.tabKind || 'http';
  if (kind !== 'markdown' && kind !== 'code') throw invalidArgs(`Item ${id} is a "${kind}" item, not a document (markdown/code).`);
  return { node, item, kind };
}

const docWord = (kind: string) => (kind === 'code' ? 'script' : 'document');

function effectiveSettings(nodes: CollectionNode[], startNode: CollectionNode | null, includeStart: boolean, kind: string, own: Record<string, unknown> | undefined, workspaceId: string) {
  const ws = useWorkspaceStore.getState().workspaces.find((w) => w.id === workspaceId);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const resolved = resolveSettings(kind, {
    ownValues: own ?? null,
    startNodeId: startNode?.id ?? null,
    includeStartNode: includeStart,
    getNode: (id) => byId.get(id),
    workspace: ws ? { name: ws.name, settings: ws.settings } : null,
  });
  return {
    kind,
    workspaceId,
    settings: settingsFor(kind).map((d) => {
      const source = resolved.sources[d.key];
      return {
        key: d.key,
        type: d.type,
        description: d.description,
        default: d.default,
        ...(d.options ? { options: d.options.map((o) => o.value) } : {}),
        ...(d.min !== undefined ? { min: d.min } : {}),
        ...(d.max !== undefined ? { max: d.max } : {}),
        ...(d.unit !== undefined ? { unit: d.unit } : {}),
        value: resolved.values[d.key],
        source: source?.level ?? 'default',
        sourceLabel: sourceLabel(source),
        ...(source && 'nodeId' in source ? { sourceNodeId: source.nodeId } : {}),
      };
    }),
  };
}

export const documentTools: ToolDefinition[] = [
  {
    name: 'create_document',
    description: 'Creates a document inside a folder/collection: kind "markdown" (a Markdown doc) or "code" (a JS script run from its own tab).',
    inputSchema: obj(
      {
        parentId: idArg('Id of the parent folder or collection.'),
        kind: str(undefined, { enum: ['markdown', 'code'] }),
        name: str(undefined, { minLength: 1 }),
        content: str('Markdown text, or the script source. Defaults to empty.'),
        language: str('For kind "code". Defaults to "javascript".'),
        openInUi: bool('Also open the new document as a tab. Defaults to false.'),
      },
      ['parentId', 'kind', 'name'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const parent = await findTreeNode(String(args.parentId), 'folder');
      const workspaceId = parent.workspaceId ?? resolveWorkspaceId();
      const sortOrder = childrenOf(await workspaceNodes(workspaceId), parent.id).length;
      const kind = String(args.kind);
      const content = text(args.content) ?? '';
      const id = crypto.randomUUID();
      const name = String(args.name);
      const data = kind === 'code' ? { language: text(args.language) || 'javascript', content } : { content };
      await itemService.saveItem({ id, workspaceId, parentId: parent.id, kind, name, sortOrder, data });
      const node: CollectionNode = { id, parentId: parent.id, workspaceId, name, type: 'request', sortOrder, tabKind: kind };
      upsertTreeNode(node);
      showNotification(`AI created ${docWord(kind)} "${name}"`);
      if (args.openInUi === true) await openRequestNode(node).catch(() => undefined);
      return toolResult({ id, parentId: parent.id, workspaceId, name, type: 'request', kind });
    },
  },
  {
    name: 'get_document',
    description: 'Reads a markdown doc or code script (content truncated if very large).',
    inputSchema: obj({ documentId: idArg('Id of the document (a tree node with kind "markdown" or "code").') }, ['documentId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      const { node, item, kind } = await documentOf(String(args.documentId));
      const content = capText(text(item.data?.content) ?? '');
      return toolResult({
        id: item.id,
        name: item.name,
        kind,
        ...(kind === 'code' ? { language: text(item.data?.language) ?? 'javascript' } : {}),
        content: content.text,
        contentTruncated: content.truncated,
        path: nodePath(node.id, await workspaceNodes(node.workspaceId ?? resolveWorkspaceId())),
      });
    },
  },
  {
    name: 'update_document',
    description: 'Updates a markdown doc or code script. Only the given fields change; `content` replaces the whole text.',
    inputSchema: obj(
      {
        documentId: idArg('Id of the document (a tree node with kind "markdown" or "code").'),
        name: str(undefined, { minLength: 1 }),
        content: str('The complete new text (not a patch).'),
        language: str('For kind "code".'),
      },
      ['documentId'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const { node, item, kind } = await documentOf(String(args.documentId));
      const stored = text(item.data?.content) ?? '';
      const content = text(args.content) ?? stored;
      const name = text(args.name) ?? item.name;
      const data =
        kind === 'code'
          ? { ...item.data, language: text(args.language) || text(item.data?.language) || 'javascript', content }
          : { ...item.data, content };
      await itemService.saveItem({ id: item.id, workspaceId: item.workspaceId, parentId: item.parentId, kind: item.kind, name, sortOrder: item.sortOrder, data });
      upsertTreeNode({ ...node, name });
      await syncOpenTab(item.id, 'updated');
      showNotification(`AI updated ${docWord(kind)} "${name}"`);
      return toolResult({ id: item.id, name, kind, contentLength: content.length });
    },
  },
];

export const settingsTools: ToolDefinition[] = [
  {
    name: 'get_effective_settings',
    description:
      'Explains request settings: for each setting of a kind, its key/type/allowed values/default, the value that applies, and where that value comes from (this request, a folder, the collection, the workspace, or the default). Give `requestId` for a request; `nodeId` + `kind` for what requests of that kind inside a folder inherit; or just `kind` for the workspace level.',
    inputSchema: obj({
      requestId: str('Resolve for this request (its kind is used).'),
      nodeId: str('Resolve what requests inside this folder/collection inherit (needs `kind`).'),
      kind: str('Required unless `requestId` is given.', { enum: REQUEST_KIND_ENUM }),
      workspaceId: workspaceIdArg,
    }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      let workspaceId = resolveWorkspaceId(args.workspaceId);
      let kind = text(args.kind);
      let start: CollectionNode | null = null;
      let own: Record<string, unknown> | undefined;
      let includeStart = false;
      if (typeof args.requestId === 'string') {
        start = await findTreeNode(args.requestId, 'request');
        const item = await storedItem(args.requestId);
        kind = itemKind(item, start);
        own = filterSettings(item.data?.settings);
        workspaceId = start.workspaceId ?? workspaceId;
      } else if (typeof args.nodeId === 'string') {
        start = await findTreeNode(args.nodeId, 'folder');
        includeStart = true;
        workspaceId = start.workspaceId ?? workspaceId;
      }
      if (!kind) throw invalidArgs('Pass `requestId`, or `kind` (optionally with `nodeId`).');
      if (settingsFor(kind).length === 0) throw invalidArgs(`Kind "${kind}" has no request settings. Kinds with settings: ${kindsWithSettings().join(', ')}`);
      return toolResult(effectiveSettings(await workspaceNodes(workspaceId), start, includeStart, kind, own, workspaceId));
    },
  },
  {
    name: 'update_workspace_settings',
    description:
      'Sets the workspace-level request-settings defaults — the last level before each setting\'s default, inherited by every request that no request/folder/collection overrides.',
    inputSchema: obj({ workspaceId: workspaceIdArg, settings: inheritedSettingsArg(' null clears them all.') }, ['settings']),
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const ws = useWorkspaceStore.getState().workspaces.find((w) => w.id === workspaceId);
      if (!ws) throw notFound(`No such workspace: ${workspaceId}`);
      const settings = args.settings === null ? undefined : validateSettingsMap(args.settings as Record<string, unknown>);
      await updateWorkspaceSettings(workspaceId, settings);
      showNotification(`AI updated request settings of workspace "${ws.name}"`);
      return toolResult({ workspaceId, settings: settings ?? null });
    },
  },
];

async function updateWorkspaceSettings(workspaceId: string, settings: Record<string, Record<string, unknown>> | undefined) {
  const s = useWorkspaceStore.getState();
  const ws = s.workspaces.find((w) => w.id === workspaceId)!;
  // Absent settings would keep the stored ones: cleared is the empty map.
  const next = { ...ws, settings: settings ?? {} };
  useWorkspaceStore.setState({ workspaces: s.workspaces.map((w) => (w.id === workspaceId ? next : w)) });
  await saveWorkspace(next);
}
