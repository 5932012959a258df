import { describe, expect, it } from 'vitest';
import type { DiagramColumn, DiagramEdge, SchemaGraph } from '@/features/database';
import { buildEdges, buildNodes, edgeLabel, findMatches, moreColumnsText, nodeHeight, objectKindOf, schemaColourIndex, type TableNodeData } from './diagramModel';

const col = (name: string, over: Partial<DiagramColumn> = {}): DiagramColumn => ({ name, dataType: 'integer', nullable: false, isPrimaryKey: false, isForeignKey: false, ...over });
const fk = (name: string, fromTable: number, fromColumns: string[], to: { oid: number; schema?: string; name?: string }, toColumns: string[]): DiagramEdge => ({
  name,
  fromTable,
  fromColumns,
  toTable: { oid: to.oid, schema: to.schema ?? 'public', name: to.name ?? `t${to.oid}` },
  toColumns,
  onDelete: 'NO ACTION',
  onUpdate: 'NO ACTION',
});

const graph: SchemaGraph = {
  tables: [
    { oid: 10, schema: 'public', name: 'orders', kind: 'table', comment: null, columns: [col('id', { isPrimaryKey: true }), col('customer_id', { isForeignKey: true }), col('region', { isForeignKey: true }), col('code', { isForeignKey: true }), col('note', { nullable: true, dataType: 'text' })] },
    { oid: 11, schema: 'public', name: 'customers', kind: 'table', comment: 'people', columns: [col('id', { isPrimaryKey: true }), col('email')] },
  ],
  foreignKeys: [
    fk('orders_customer_fk', 10, ['customer_id'], { oid: 11, name: 'customers' }, ['id']),
    fk('orders_region_fk', 10, ['region', 'code'], { oid: 99, schema: 'geo', name: 'regions' }, ['region', 'code']),
    fk('orders_region2_fk', 10, ['code'], { oid: 99, schema: 'geo', name: 'regions' }, ['code2']),
    fk('late_fk', 12, ['x'], { oid: 11 }, ['email']),
  ],
};

describe('diagram nodes', () => {
  it('lists tables in graph order, then one ghost per referenced table of another schema with the union of its columns', () => {
    const nodes = buildNodes(graph, false);
    expect(nodes.map((n) => n.id)).toEqual(['t10', 't11', 't99']);
    expect(nodes[2].data).toEqual({ ghost: true, oid: 99, schema: 'geo', name: 'regions', targetColumns: ['region', 'code', 'code2'] });
    expect(nodes.map((n) => n.height)).toEqual([nodeHeight(5), nodeHeight(2), nodeHeight(3)]);
    expect(nodes.every((n) => n.width === 240)).toBe(true);
  });

  it('keeps one row of height for a relation without columns', () => {
    expect(nodeHeight(0)).toBe(30 + 22 + 8);
  });

  it('shows only key columns in compact form, with the count left out', () => {
    const [orders, customers] = buildNodes(graph, true);
    expect(orders.height).toBe(nodeHeight(4));
    expect(moreColumnsText(orders.data as TableNodeData)).toBe('+1 more column');
    expect(moreColumnsText(customers.data as TableNodeData)).toBe('+1 more column');
    expect(moreColumnsText({ ...(customers.data as TableNodeData), columns: [col('id', { isPrimaryKey: true }), col('a'), col('b')] })).toBe('+2 more columns');
    expect(moreColumnsText({ ...(orders.data as TableNodeData), compact: false })).toBeNull();
  });
});

describe('diagram edges', () => {
  it('joins each key at the rows of its first columns, labels several columns, and skips a key of a relation not drawn', () => {
    const nodes = buildNodes(graph, false);
    const edges = buildEdges(graph, nodes);
    expect(edges.map((e) => [e.id, e.source, e.target, e.sourceHandle, e.targetHandle, e.label])).toEqual([
      ['fkorders_customer_fk_0', 't10', 't11', 'col:customer_id:right', 'col:id:left', 'orders_customer_fk'],
      ['fkorders_region_fk_1', 't10', 't99', 'col:region:right', 'col:region:left', 'orders_region_fk (2 cols)'],
      ['fkorders_region2_fk_2', 't10', 't99', 'col:code:right', 'col:code2:left', 'orders_region2_fk'],
    ]);
  });

  it('leaves a row the compact form hides to the node itself', () => {
    const g: SchemaGraph = { tables: [...graph.tables], foreignKeys: [fk('to_email', 10, ['customer_id'], { oid: 11 }, ['email'])] };
    const [edge] = buildEdges(g, buildNodes(g, true));
    expect(edge.sourceHandle).toBe('col:customer_id:right');
    expect(edge.targetHandle).toBeNull();
  });

  it('labels a three-column key with its count', () => {
    expect(edgeLabel(fk('k', 1, ['a', 'b', 'c'], { oid: 2 }, ['x', 'y', 'z']))).toBe('k (3 cols)');
  });
});

describe('diagram helpers', () => {
  it('picks the schema colour from a 31-hash of its UTF-16 units, kept to 32 bits', () => {
    expect(schemaColourIndex('')).toBe(1);
    expect(schemaColourIndex('a')).toBe((97 % 8) + 1);
    expect(schemaColourIndex('public')).toBe(((('public'.split('').reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 2 ** 32, 0)) % 8) + 1));
    // Long names overflow 32 bits; the hash wraps instead of losing precision.
    const long = 'a_rather_long_schema_name_for_hashing';
    let h = 0n;
    for (const c of long) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    expect(schemaColourIndex(long)).toBe(Number(h % 8n) + 1);
  });

  it('opens tables and partitioned tables as tables, views and materialized views as such', () => {
    expect([objectKindOf('table'), objectKindOf('partitioned'), objectKindOf('view'), objectKindOf('matview')]).toEqual(['table', 'table', 'view', 'materialized_view']);
  });

  it('finds up to twenty visible tables by a part of their name, case-insensitively', () => {
    const entries = Array.from({ length: 30 }, (_, i) => ({ id: `t${i}`, schema: 's', name: `Order_${i}` }));
    expect(findMatches(entries, '  ', new Set())).toEqual([]);
    expect(findMatches(entries, 'order', new Set())).toHaveLength(20);
    expect(findMatches(entries, 'ER_1', new Set(['t1'])).map((e) => e.id)).toEqual(['t10', 't11', 't12', 't13', 't14', 't15', 't16', 't17', 't18', 't19']);
  });
});
