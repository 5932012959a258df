// What each level of the catalog tree shows, from what the server listed and
// the data source's visibility settings. Pure: the store reads the catalog
// and hands the answers in.
import type { DataSource, ExtensionInfo, ObjectKind, ObjectSummary, SchemaInfo, TableDetails } from '@/features/database';
import {
  GROUP_LABELS,
  LEAF_LABELS,
  LEAVES_BY_KIND,
  SCHEMA_KINDS,
  databaseNodeId,
  extensionsGroupId,
  groupNodeId,
  isRelationKind,
  leafGroupId,
  leafItemId,
  objectNodeId,
  schemaNodeId,
  type ExplorerNode,
  type LeafKind,
} from './nodes';

export interface Visibility {
  /** Null: the configured database only; a list with "*": every database. */
  visibleDatabases: string[] | null;
  /** Per database, the schemas shown; none or null: all. */
  visibleSchemas: Record<string, string[] | null>;
  showSystemSchemas: boolean;
}

export function visibilityOf(ds: DataSource | undefined): Visibility {
  const c = (ds?.config ?? {}) as Record<string, unknown>;
  const dbs = Array.isArray(c.visibleDatabases) ? c.visibleDatabases.filter((d): d is string => typeof d === 'string') : null;
  const schemas: Record<string, string[] | null> = {};
  if (c.visibleSchemas && typeof c.visibleSchemas === 'object' && !Array.isArray(c.visibleSchemas)) {
    for (const [db, list] of Object.entries(c.visibleSchemas as Record<string, unknown>)) {
      schemas[db] = Array.isArray(list) ? list.filter((s): s is string => typeof s === 'string') : null;
    }
  }
  return { visibleDatabases: dbs, visibleSchemas: schemas, showSystemSchemas: c.showSystemSchemas === true };
}

/** The databases the tree shows, in the server's order. */
export function visibleDatabaseNames(names: string[], visibility: Visibility, configured: string): string[] {
  const wanted = visibility.visibleDatabases;
  if (wanted === null) return names.includes(configured) ? [configured] : names.slice(0, 1);
  if (wanted.includes('*')) return names;
  return names.filter((n) => wanted.includes(n));
}

interface Base {
  dsId: string;
  accountId: string;
}

export function databaseNodes({ dsId, accountId }: Base, names: string[]): ExplorerNode[] {
  return names.map((name) => ({ dsId, accountId, id: databaseNodeId(dsId, name), label: name, type: 'database', database: name, hasChildren: true }));
}

/** A database's schemas, those of the user first, then the "Extensions" group. */
export function schemaLevel(base: Base & { database: string; sessionId: string }, schemas: SchemaInfo[], visibility: Visibility): ExplorerNode[] {
  const only = visibility.visibleSchemas[base.database];
  const kept = schemas.filter((s) => (!only || only.includes(s.name)) && (visibility.showSystemSchemas || !s.isSystem));
  const ordered = [...kept.filter((s) => !s.isSystem), ...kept.filter((s) => s.isSystem)];
  const dbId = databaseNodeId(base.dsId, base.database);
  return [
    ...ordered.map((s): ExplorerNode => ({ ...base, id: schemaNodeId(base.dsId, base.database, s.name), label: s.name, type: 'schema', schema: s.name, isSystem: s.isSystem, hasChildren: true })),
    { ...base, id: extensionsGroupId(dbId), label: GROUP_LABELS.extension, type: 'group', kind: 'extension', hasChildren: true },
  ];
}

/** One group per kind that has objects, in the fixed order of kinds. */
export function groupNodes(schema: ExplorerNode, objects: ObjectSummary[]): ExplorerNode[] {
  const counts = new Map<ObjectKind, number>();
  for (const o of objects) counts.set(o.kind, (counts.get(o.kind) ?? 0) + 1);
  return SCHEMA_KINDS.filter((k) => (counts.get(k) ?? 0) > 0).map((kind) => ({
    ...pick(schema),
    id: groupNodeId(schema.id, kind),
    label: GROUP_LABELS[kind],
    type: 'group',
    kind,
    count: counts.get(kind),
    hasChildren: true,
  }));
}

export function objectNodes(group: ExplorerNode, objects: ObjectSummary[]): ExplorerNode[] {
  return objects
    .filter((o) => o.kind === group.kind)
    .map((o) => ({
      ...pick(group),
      id: objectNodeId(group.id, o.name),
      label: o.name,
      type: 'object',
      kind: o.kind,
      objectRef: { schema: o.schema, name: o.name, kind: o.kind, oid: o.oid },
      rowEstimate: o.rowEstimate,
      comment: o.comment,
      hasChildren: isRelationKind(o.kind),
    }));
}

export function extensionNodes(group: ExplorerNode, extensions: ExtensionInfo[]): ExplorerNode[] {
  return extensions.map((e) => ({
    ...pick(group),
    id: objectNodeId(group.id, e.name),
    label: e.name,
    type: 'object',
    schema: e.schema,
    kind: 'extension',
    objectRef: { schema: e.schema, name: e.name, kind: 'extension', oid: e.oid },
    comment: `v${e.version}`,
    hasChildren: false,
  }));
}

function leafCount(details: TableDetails, leaf: LeafKind): number {
  switch (leaf) {
    case 'columns':
      return details.columns.length;
    case 'primaryKey':
      return details.primaryKey?.columns.length ?? 0;
    default:
      return details[leaf].length;
  }
}

/** The structure groups of a table, view or materialized view, each with its count; those with entries open onto them. */
export function leafGroupNodes(object: ExplorerNode, details: TableDetails): ExplorerNode[] {
  return (LEAVES_BY_KIND[object.kind ?? 'table'] ?? []).map((leaf) => {
    const count = leafCount(details, leaf);
    return {
      ...pick(object),
      id: leafGroupId(object.id, leaf),
      label: `${LEAF_LABELS[leaf]} (${count})`,
      type: 'leafGroup',
      kind: object.kind,
      objectRef: object.objectRef,
      leaf,
      count,
      hasChildren: count > 0,
    };
  });
}

const list = (cols: string[]) => `(${cols.join(', ')})`;

/** The entries of one structure group, from the object's details. */
export function leafItemNodes(group: ExplorerNode, details: TableDetails): ExplorerNode[] {
  const item = (name: string, detail: string, flags: { isPrimaryKey?: boolean; isForeignKey?: boolean } = {}): ExplorerNode => ({
    ...pick(group),
    id: leafItemId(group.id, name),
    label: name,
    type: 'leafItem',
    leaf: group.leaf,
    detail,
    hasChildren: false,
    ...flags,
  });
  switch (group.leaf) {
    case 'columns':
      return details.columns.map((c) => item(c.name, c.nullable ? c.dataType : `${c.dataType} NOT NULL`, { isPrimaryKey: c.isPrimaryKey, isForeignKey: c.isForeignKey }));
    case 'primaryKey':
      return (details.primaryKey?.columns ?? []).map((c) => item(c, '', { isPrimaryKey: true }));
    case 'uniqueConstraints':
      return details.uniqueConstraints.map((u) => item(u.name, list(u.columns)));
    case 'foreignKeys':
      return details.foreignKeys.map((f) => item(f.name, `${list(f.columns)} → ${f.refSchema}.${f.refTable} ${list(f.refColumns)}`, { isForeignKey: true }));
    case 'indexes':
    case 'triggers':
    case 'checks':
      return details[group.leaf].map((d) => item(d.name, d.definition));
    default:
      return [];
  }
}

/** The fields a child takes over from its parent. */
function pick(n: ExplorerNode): Pick<ExplorerNode, 'dsId' | 'accountId' | 'database' | 'schema' | 'sessionId'> {
  return { dsId: n.dsId, accountId: n.accountId, database: n.database, schema: n.schema, sessionId: n.sessionId };
}
