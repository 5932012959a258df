// The nodes of the catalog part of the explorer tree and their ids. An id
// joins its parts with U+0001; names go in as they are.
import type { ObjectKind, ObjectRef } from '@/features/database';

export type NodeType = 'dataSource' | 'database' | 'schema' | 'group' | 'object' | 'leafGroup' | 'leafItem';
export type LeafKind = 'columns' | 'primaryKey' | 'uniqueConstraints' | 'foreignKeys' | 'indexes' | 'triggers' | 'checks';

export interface ExplorerNode {
  id: string;
  label: string;
  type: NodeType;
  dsId: string;
  accountId: string;
  database?: string;
  /** On extension objects, the extension's schema. */
  schema?: string;
  kind?: ObjectKind;
  /** The explorer session this node's children are read through. */
  sessionId?: string;
  objectRef?: ObjectRef;
  leaf?: LeafKind;
  hasChildren: boolean;
  count?: number;
  rowEstimate?: number | null;
  /** An object's comment; an extension's version as "v1.2". */
  comment?: string | null;
  isSystem?: boolean;
  detail?: string;
  isPrimaryKey?: boolean;
  isForeignKey?: boolean;
}

export const SEP = '\u0001';
const join = (...parts: string[]) => parts.join(SEP);

export const dsNodeId = (dsId: string) => join('ds', dsId);
export const databaseNodeId = (dsId: string, database: string) => join(dsNodeId(dsId), 'db', database);
export const schemaNodeId = (dsId: string, database: string, schema: string) => join(databaseNodeId(dsId, database), 'schema', schema);
export const groupNodeId = (schemaId: string, kind: ObjectKind) => join(schemaId, 'group', kind);
export const extensionsGroupId = (databaseId: string) => join(databaseId, 'group', 'extension');
export const objectNodeId = (groupId: string, name: string) => join(groupId, 'obj', name);
export const leafGroupId = (objectId: string, leaf: LeafKind) => join(objectId, 'leaf', leaf);
export const leafItemId = (groupId: string, item: string) => join(groupId, 'item', item);
export const consolesGroupId = (dsId: string) => `${dsNodeId(dsId)}consoles-group`;
export const consoleRowId = (dsId: string, consoleId: string) => `${consolesGroupId(dsId)}${consoleId}`;

/** The schema whose object list a group node of one kind shows, or undefined for any other node. */
export function groupSchemaId(id: string): string | undefined {
  const parts = id.split(SEP);
  const n = parts.length;
  return n >= 6 && parts[n - 2] === 'group' && parts[n - 4] === 'schema' ? parts.slice(0, n - 2).join(SEP) : undefined;
}

/** The id a child id was built on, given the part its builder added. */
export const parentOf = (id: string, ...added: string[]) => id.slice(0, id.length - join('', ...added).length);

/** Whether `key` is the data source's own node id or one built on it. */
export function belongsToDataSource(key: string, dsId: string): boolean {
  const base = dsNodeId(dsId);
  return key === base || key.startsWith(base + SEP) || key.startsWith(consolesGroupId(dsId));
}

/** The made-up node a data source's children are read through. */
export const dataSourceNode = (dsId: string, accountId: string, label: string, sessionId?: string): ExplorerNode => ({
  id: dsNodeId(dsId),
  label,
  type: 'dataSource',
  dsId,
  accountId,
  sessionId,
  hasChildren: true,
});

export const OBJECT_KINDS: ObjectKind[] = ['table', 'view', 'materialized_view', 'function', 'procedure', 'sequence', 'type', 'extension'];
/** What a schema lists; extensions hang under the database. */
export const SCHEMA_KINDS: ObjectKind[] = ['table', 'view', 'materialized_view', 'function', 'procedure', 'sequence', 'type'];
export const RELATION_KINDS: ObjectKind[] = ['table', 'view', 'materialized_view'];
export const isRelationKind = (kind: string | undefined) => RELATION_KINDS.includes(kind as ObjectKind);

export const GROUP_LABELS: Record<ObjectKind, string> = {
  table: 'Tables',
  view: 'Views',
  materialized_view: 'Materialized views',
  function: 'Functions',
  procedure: 'Procedures',
  sequence: 'Sequences',
  type: 'Types',
  extension: 'Extensions',
};

export const LEAF_LABELS: Record<LeafKind, string> = {
  columns: 'Columns',
  primaryKey: 'Primary key',
  uniqueConstraints: 'Unique constraints',
  foreignKeys: 'Foreign keys',
  indexes: 'Indexes',
  triggers: 'Triggers',
  checks: 'Checks',
};

export const LEAVES_BY_KIND: Partial<Record<ObjectKind, LeafKind[]>> = {
  table: ['columns', 'primaryKey', 'uniqueConstraints', 'foreignKeys', 'indexes', 'triggers', 'checks'],
  view: ['columns'],
  materialized_view: ['columns', 'indexes'],
};
