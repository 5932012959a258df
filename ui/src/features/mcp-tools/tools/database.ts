import {
  cellText,
  dbService,
  useDataSourceStore,
  type ColumnDetail,
  type DataSource,
  type ObjectKind,
  type ObjectSummary,
  type ReadonlyQueryResult,
  type TableDetails,
} from '@/features/database';
import { mcpWorkId } from '@/features/mcp';
import { redactSecrets } from '@/services/redact';
import { failed, forbidden, invalidArgs, messageOf, notFound, notReady } from '../host/errors';
import { requireSignedIn } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { answerMasker } from '../host/secrets';
import { toolResult } from '../host/result';
import { idArg, int, obj, str } from './schemas';

// Read access to the data sources the user opened to assistants: their
// connection details, their structure with DDL, and one statement at a time
// in a read-only transaction the native side always rolls back. Every
// connection is the data source's shared assistant session; nothing here
// ever asks the user for a password or a host key.

export const PASSWORD_NOT_SAVED =
  "This data source needs a password that isn't saved. Open it in Brevane and connect once (or save the password), then retry.";
export const HOST_KEY_UNCONFIRMED = "This data source's SSH host key needs to be confirmed in the app first (Test connection in its settings), then retry.";
export const QUERY_GIVEN_UP = 'The call was cancelled or timed out; the query was not run.';
export const TRUNCATED_NOTE = 'More rows existed than the cap allowed — narrow the query or raise maxRows (max 200).';

const DEFAULT_ROWS = 100;
const MAX_ROWS = 200;
// Details of a schema's relations are read together, a few at a time: each
// read is a command of its own that waits for the session.
const DETAILS_IN_FLIGHT = 8;

const RELATION_KINDS: ReadonlySet<ObjectKind> = new Set(['table', 'view', 'materialized_view']);

const given = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The data source of the signed-in account that an assistant may use, or the failure that says why not. */
function mcpDataSource(id: string): DataSource {
  const ds = useDataSourceStore.getState().getDataSource(id);
  if (!ds) throw notFound(`No such data source: ${id}`);
  if (ds.config.mcpAccess !== true) throw forbidden(`Data source "${ds.name}" does not have MCP access enabled (Advanced tab of its connection settings).`);
  return ds;
}

/**
 * A failure of the connection (or of the query command) as the assistant
 * reads it. The text passes the same masking as every answer: a connection
 * URL's password, or any held secret, never reaches the assistant.
 */
export function connectionFailure(message: string) {
  if (message === 'DB_PASSWORD_REQUIRED') return notReady(PASSWORD_NOT_SAVED);
  if (message.startsWith('SSH_HOST_KEY_UNKNOWN:') || message.startsWith('SSH_HOST_KEY_MISMATCH:')) return notReady(HOST_KEY_UNCONFIRMED);
  return failed(`Failed to connect: ${answerMasker().text(redactSecrets(message))}`);
}

async function connected<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (err) {
    throw connectionFailure(messageOf(err));
  }
}

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** Connection details only: no secret and no flag telling whether one is stored. */
export function dataSourceView(ds: DataSource) {
  const c = ds.config;
  return {
    id: ds.id,
    name: ds.name,
    driver: 'postgres',
    host: text(c.host),
    port: typeof c.port === 'number' ? c.port : null,
    database: text(c.database),
    user: text(c.user),
    readOnly: c.readOnly === true,
  };
}

const summaryView = (o: ObjectSummary) => ({ schema: o.schema, name: o.name, kind: o.kind, rowEstimate: o.rowEstimate ?? null, comment: o.comment ?? null });

const columnView = (c: ColumnDetail) => ({
  name: c.name,
  type: c.dataType,
  nullable: c.nullable,
  default: c.default ?? null,
  primaryKey: c.isPrimaryKey,
  foreignKey: c.isForeignKey,
  comment: c.comment ?? null,
});

const structureView = (d: TableDetails) => ({
  columns: d.columns.map(columnView),
  primaryKey: d.primaryKey ?? null,
  uniqueConstraints: d.uniqueConstraints,
  foreignKeys: d.foreignKeys,
  indexes: d.indexes,
  triggers: d.triggers,
  checks: d.checks,
  comment: d.comment ?? null,
});

/** `work` over every item with at most `limit` running at once; results in item order. */
async function mapLimited<T, R>(items: T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

const objectRef = (o: ObjectSummary) => ({ schema: o.schema, name: o.name, kind: o.kind, oid: o.oid });

/** The row cap the command applies: the assistant's number within 1..200, else 100. */
export const rowCap = (maxRows: unknown) => (typeof maxRows === 'number' ? Math.min(MAX_ROWS, Math.max(1, Math.trunc(maxRows))) : DEFAULT_ROWS);

/** A query's answer for the assistant: rows as objects of display texts, cut to the cap with a note when more existed. */
export function queryView(dataSourceId: string, r: ReadonlyQueryResult, cap: number) {
  if (r.commandTag !== null && r.commandTag !== undefined) return { dataSourceId, commandTag: r.commandTag, columns: [], rows: [], truncated: false };
  const keys = r.columns.map((c, i) => (c.name ? c.name : `col${i}`));
  const kept = r.rows.slice(0, cap);
  const rows = kept.map((cells) => {
    const row: Record<string, string> = {};
    keys.forEach((key, i) => {
      row[key] = cellText(cells[i]);
    });
    return row;
  });
  const truncated = r.truncated === true || r.rows.length > cap;
  return {
    dataSourceId,
    columns: r.columns.map((c, i) => ({ name: keys[i], type: c.typeName })),
    rows,
    rowCount: rows.length,
    truncated,
    ...(truncated ? { note: TRUNCATED_NOTE } : {}),
  };
}

const dataSourceId = idArg('Id of an MCP-enabled data source (from list_data_sources — never one with mcpAccess off).');

export const databaseTools: ToolDefinition[] = [
  {
    name: 'db_list_data_sources',
    description:
      "Lists the signed-in account's database data sources that have MCP access enabled (opted in per data source, off by default — see Advanced tab of each connection's settings). Connection details only, never secrets or password-presence flags. Use db_describe to browse a data source's schema and db_query_readonly to run a read-only query against one.",
    inputSchema: obj({}),
    readOnly: true,
    concurrency: 'shared',
    handler: () => {
      requireSignedIn();
      const dataSources = useDataSourceStore
        .getState()
        .dataSources.filter((ds) => ds.config.mcpAccess === true)
        .map(dataSourceView);
      return toolResult({ dataSources });
    },
  },
  {
    name: 'db_describe',
    description:
      "Browses an MCP-enabled data source's structure. Omit both database and schema to list databases and schemas; give schema (no table) to list its tables/views/materialized views with their columns; give schema and table for that object's full structure (columns, keys, indexes, triggers, checks) plus its DDL. Other object kinds (functions/procedures/sequences/types/extensions) found under a schema only ever get DDL, not a structure listing.",
    inputSchema: obj(
      {
        dataSourceId,
        database: str("Database to connect to. Defaults to the data source's configured default database."),
        schema: str('Schema to list objects of. Omit to list databases/schemas instead.'),
        table: str('Object name within `schema` to describe in full (requires `schema`).'),
      },
      ['dataSourceId'],
    ),
    readOnly: true,
    reachesOut: true,
    concurrency: 'shared',
    timeoutMs: 30_000,
    handler: async (args) => {
      const { accountId } = requireSignedIn();
      const ds = mcpDataSource(String(args.dataSourceId));
      const schema = given(args.schema);
      const table = given(args.table);
      if (table !== null && schema === null) throw invalidArgs('`table` requires `schema` to also be given.');
      const session = await connected(() => dbService.sessionOpen({ accountId, dsId: ds.id, database: given(args.database), purpose: { kind: 'mcp' } }));
      const sid = session.sessionId;

      if (schema === null) {
        const [databases, schemas] = await Promise.all([dbService.listDatabases(sid, accountId), dbService.listSchemas(sid, accountId)]);
        return toolResult({ dataSourceId: ds.id, databases, schemas: schemas.map((s) => ({ name: s.name, system: s.isSystem })) });
      }

      const objects = await dbService.listObjects(sid, accountId, schema, []);
      if (table === null) {
        const relations = objects.filter((o) => RELATION_KINDS.has(o.kind));
        const columns = await mapLimited(relations, DETAILS_IN_FLIGHT, (o) =>
          dbService.objectDetails(sid, accountId, objectRef(o)).then(
            (d) => d.columns.map(columnView),
            () => null,
          ),
        );
        return toolResult({
          dataSourceId: ds.id,
          schema,
          tables: relations.map((o, i) => ({ ...summaryView(o), columns: columns[i] })),
          other: objects.filter((o) => !RELATION_KINDS.has(o.kind)).map(summaryView),
        });
      }

      const found = objects.find((o) => o.name === table);
      if (!found) throw notFound(`No object named "${table}" in schema "${schema}" of data source "${ds.name}".`);
      const ref = objectRef(found);
      const [ddl, details] = await Promise.all([
        dbService.objectDdl(sid, accountId, ref),
        RELATION_KINDS.has(found.kind) ? dbService.objectDetails(sid, accountId, ref) : Promise.resolve(null),
      ]);
      return toolResult({ dataSourceId: ds.id, ...summaryView(found), ...(details ? structureView(details) : {}), ddl });
    },
  },
  {
    name: 'db_query_readonly',
    description:
      'Runs exactly one SQL statement (no `;`-chained second statement) against an MCP-enabled data source inside a read-only transaction that is ALWAYS rolled back, even on success — nothing it does can ever persist. A 15-second statement timeout applies and results are capped at 200 rows. A write/DDL statement is not blocked client-side, but Postgres itself refuses it inside the read-only transaction.',
    inputSchema: obj(
      {
        dataSourceId,
        database: str("Database to run against. Defaults to the data source's configured default database."),
        sql: str('Exactly one SQL statement. A single trailing `;` is fine; a second statement after it is rejected.', { minLength: 1 }),
        maxRows: int('Max rows to return. Defaults to 100, capped at 200.', 1, 200),
      },
      ['dataSourceId', 'sql'],
    ),
    readOnly: true,
    reachesOut: true,
    concurrency: 'shared',
    timeoutMs: 20_000,
    handler: async (args, { signal, callId }) => {
      const { accountId } = requireSignedIn();
      const ds = mcpDataSource(String(args.dataSourceId));
      const cap = rowCap(args.maxRows);
      if (signal?.aborted) throw failed(QUERY_GIVEN_UP);
      // The statement runs on the data source's shared assistant session, so
      // a cancel names this call's statement by its own key, never the session.
      // Under the call's id: the program stops the query itself if the page goes away.
      const callKey = mcpWorkId(callId);
      const onAbort = () => void dbService.mcpCancel(accountId, callKey).catch(() => {});
      signal?.addEventListener('abort', onAbort, { once: true });
      const result = await connected(() =>
        dbService.mcpQueryReadonly({ accountId, dsId: ds.id, database: given(args.database), sql: String(args.sql), maxRows: typeof args.maxRows === 'number' ? cap : null, callKey }),
      ).finally(() => signal?.removeEventListener('abort', onAbort));
      return toolResult(queryView(ds.id, result, cap));
    },
  },
];
