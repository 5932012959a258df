// The diagram's native commands, through the database area's service: the
// schema graph on a session, and the saved layout of a schema.
import { dbService, type SaveLayoutArgs } from '@/features/database';

export const diagramApi = {
  schemaGraph: (sessionId: string, accountId: string, schema: string) => dbService.schemaGraph(sessionId, accountId, schema),
  layoutGet: (accountId: string, dsId: string, database: string, schema: string) => dbService.layoutGet(accountId, dsId, database, schema),
  layoutSave: (args: SaveLayoutArgs) => dbService.layoutSave(args),
};

export type DiagramApi = typeof diagramApi;
