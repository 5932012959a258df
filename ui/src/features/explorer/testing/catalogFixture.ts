// A small catalog the explorer's tests read through the mocked native commands.
import { vi } from 'vitest';
import type { DataSource, ObjectSummary, TableDetails } from '@/features/database';

export function dataSource(id: string, name: string, config: Record<string, unknown> = {}): DataSource {
  return {
    id,
    accountId: 'acc',
    name,
    folder: '',
    color: null,
    config: { host: 'localhost', port: 5432, database: 'app', user: 'me', sslMode: 'prefer', connectTimeoutSec: 10, readOnly: false, visibleDatabases: null, visibleSchemas: {}, showSystemSchemas: false, ...config },
    passwordMode: 'keychain',
    sshHostKeyFp: null,
    sortOrder: 0,
    createdAt: 0,
    updatedAt: 0,
    hasPassword: true,
    hasSshPassword: false,
    hasSshPassphrase: false,
    hasSshKeyInline: false,
  };
}

const obj = (schema: string, name: string, kind: ObjectSummary['kind'], oid: number, rowEstimate: number | null = null, comment: string | null = null): ObjectSummary => ({
  schema,
  name,
  kind,
  oid,
  rowEstimate,
  comment,
});

export const OBJECTS: ObjectSummary[] = [
  obj('public', 'customers', 'table', 101, 999),
  obj('public', 'orders', 'table', 102, 15000, 'Placed orders'),
  obj('public', 'open_orders', 'view', 103),
  obj('public', 'order_total', 'function', 104),
  obj('sales', 'leads', 'table', 201, 0),
];

export const ORDERS: TableDetails = {
  columns: [
    { name: 'id', dataType: 'bigint', nullable: false, default: null, identity: 'always', generated: null, comment: null, isPrimaryKey: true, isForeignKey: false },
    { name: 'customer_id', dataType: 'integer', nullable: false, default: null, identity: null, generated: null, comment: 'Who ordered', isPrimaryKey: false, isForeignKey: true },
    { name: 'total', dataType: 'numeric(10,2)', nullable: true, default: '0', identity: null, generated: null, comment: null, isPrimaryKey: false, isForeignKey: false },
    { name: 'total_cents', dataType: 'bigint', nullable: true, default: null, identity: null, generated: '(total * 100)', comment: null, isPrimaryKey: false, isForeignKey: false },
  ],
  primaryKey: { name: 'orders_pkey', columns: ['id'] },
  uniqueConstraints: [],
  foreignKeys: [{ name: 'orders_customer_fk', columns: ['customer_id'], refSchema: 'public', refTable: 'customers', refColumns: ['id'], onUpdate: 'NO ACTION', onDelete: 'CASCADE' }],
  indexes: [
    { name: 'orders_pkey', definition: 'CREATE UNIQUE INDEX orders_pkey ON public.orders USING btree (id)', isUnique: true, isPrimary: true },
    { name: 'orders_total_idx', definition: 'CREATE INDEX orders_total_idx ON public.orders USING btree (total)', isUnique: false, isPrimary: false },
  ],
  triggers: [],
  checks: [{ name: 'orders_total_check', definition: 'CHECK ((total >= (0)::numeric))' }],
  comment: 'Placed orders',
};

export type Native = Record<string, (args: Record<string, unknown>) => unknown>;

/** The catalog's commands; a test replaces or adds entries. Every call is kept in `calls`. */
export function catalogNative(): { native: Native; calls: [string, Record<string, unknown>][]; handler: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> } {
  const calls: [string, Record<string, unknown>][] = [];
  const native: Native = {
    db_session_open: ({ args }) => {
      const a = args as { dsId: string; database: string | null };
      const database = a.database ?? 'app';
      return { sessionId: `s-${database}`, dsId: a.dsId, database, purpose: { kind: 'explorer' }, state: 'ready' };
    },
    db_session_close: () => null,
    db_list_databases: () => ['app', 'other', 'postgres'],
    db_list_schemas: () => [
      { name: 'information_schema', isSystem: true },
      { name: 'pg_catalog', isSystem: true },
      { name: 'public', isSystem: false },
      { name: 'sales', isSystem: false },
    ],
    db_list_objects: ({ schema, kinds }) => OBJECTS.filter((o) => o.schema === schema && ((kinds as string[]).length === 0 || (kinds as string[]).includes(o.kind))),
    db_list_extensions: () => [{ name: 'pgcrypto', version: '1.3', schema: 'public', oid: 900 }],
    db_object_details: () => ORDERS,
    db_object_ddl: () => 'CREATE TABLE "public"."orders" (\n    "id" bigint\n);',
  };
  const handler = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const f = native[cmd];
    if (!f) throw new Error(`unexpected ${cmd}`);
    return f(args);
  });
  return { native, calls, handler };
}
