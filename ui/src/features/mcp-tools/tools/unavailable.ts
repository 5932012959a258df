import { failed } from '../host/errors';
import type { ToolDefinition } from '../host/registry';
import type { JsonSchema } from '../host/validate';
import { idArg, int, obj, str } from './schemas';

// Tools of areas this program does not serve to assistants yet (databases).
// They are listed so an assistant sees the whole catalogue and learns why a
// call cannot be served, and each answers that it is not available rather
// than doing anything.

type Annot = Pick<ToolDefinition, 'readOnly' | 'destructive' | 'idempotent' | 'timeoutMs' | 'concurrency' | 'requiresDeletes'>;
const RO: Annot = { readOnly: true, concurrency: 'shared' };

function family(area: string, list: [string, string, JsonSchema, Annot?][]): ToolDefinition[] {
  const message = `${area} are not available in this version of Brevane yet, so this tool cannot be used.`;
  return list.map(([name, description, inputSchema, annot]) => ({
    name,
    description,
    inputSchema,
    ...(annot ?? {}),
    handler: () => {
      throw failed(message);
    },
  }));
}

const dataSourceId = idArg('Id of an MCP-enabled data source (from list_data_sources — never one with mcpAccess off).');

export const databaseTools = family('Database tools', [
  ['db_list_data_sources', "Lists the signed-in account's database data sources that have MCP access enabled (opted in per data source, off by default — see Advanced tab of each connection's settings). Connection details only, never secrets or password-presence flags. Use db_describe to browse a data source's schema and db_query_readonly to run a read-only query against one.", obj({}), RO],
  ['db_describe', "Browses an MCP-enabled data source's structure. Omit both database and schema to list databases and schemas; give schema (no table) to list its tables/views/materialized views with their columns; give schema and table for that object's full structure (columns, keys, indexes, triggers, checks) plus its DDL. Other object kinds (functions/procedures/sequences/types/extensions) found under a schema only ever get DDL, not a structure listing.", obj({ dataSourceId, database: str("Database to connect to. Defaults to the data source's configured default database."), schema: str('Schema to list objects of. Omit to list databases/schemas instead.'), table: str('Object name within `schema` to describe in full (requires `schema`).') }, ['dataSourceId']), { ...RO, timeoutMs: 30_000 }],
  ['db_query_readonly', 'Runs exactly one SQL statement (no `;`-chained second statement) against an MCP-enabled data source inside a read-only transaction that is ALWAYS rolled back, even on success — nothing it does can ever persist. A 15-second statement timeout applies and results are capped at 200 rows. A write/DDL statement is not blocked client-side, but Postgres itself refuses it inside the read-only transaction.', obj({ dataSourceId, database: str("Database to run against. Defaults to the data source's configured default database."), sql: str('Exactly one SQL statement. A single trailing `;` is fine; a second statement after it is rejected.', { minLength: 1 }), maxRows: int('Max rows to return. Defaults to 100, capped at 200.', 1, 200) }, ['dataSourceId', 'sql']), { ...RO, timeoutMs: 20_000 }],
]);
