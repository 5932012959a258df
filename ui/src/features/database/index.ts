// What other areas may use of the database screens.
export { dbService, type DbService } from './service/dbService';
export type {
  DataSource,
  DiagramColumn,
  DiagramEdge,
  DiagramLayout,
  DiagramTable,
  DiagramTableKind,
  ObjectKind,
  SaveLayoutArgs,
  SchemaGraph,
} from './service/types';
export { ExplorerSessionGate, useExplorerSession } from './prompts/ExplorerSessionGate';
export { TableDataEditor, type TableDataEditorProps } from './tableEditor/TableDataEditor';
export { openObjectTab, type ObjectTabTarget } from './tabs/openObjectTab';
