// What other areas use of the database screens: the service over every
// database command, the stores of data sources, sessions and consoles, the
// connect prompts, console tabs, cell formats, and the places where another
// area joins in (the sidebar's tree, the account's scope load).
export { dbService, type DbService } from './api';
export type {
  ColumnDetail,
  DataSource,
  DbConsole,
  ExtensionInfo,
  ForeignKeyInfo,
  IndexInfo,
  KeyConstraintInfo,
  NamedDefinition,
  ObjectKind,
  ObjectRef,
  ObjectSummary,
  PromptSecrets,
  ReadonlyQueryResult,
  SchemaInfo,
  SessionInfo,
  SessionState,
  TableDetails,
} from './service/types';
export { onSavedSettings, openEditorSession, openExplorerSession, useDbSessionStore, type SessionEntry } from './service/useDbSessionStore';
export { configuredDatabase, openNewConsole, openSavedConsole } from './service/consoleTabs';
export { addDatabaseScopeLoad } from './service/scopeLoads';
export { addSchemaChangeListener, type SchemaChange } from './service/schemaChanges';
export { useDataSourceStore } from './stores/useDataSourceStore';
export { useDbConsoleStore } from './stores/useDbConsoleStore';
export { useExplorerConnect } from './prompts/useExplorerConnect';
export { PasswordPromptDialog } from './prompts/PasswordPromptDialog';
export { UnknownHostKeyDialog } from './prompts/HostKeyPrompts';
export { cellText, displayTypeName, type CellValue } from './formats/cellText';
export { highlightPostgres } from './sqlText/sqlHighlight';
export { columnValueText } from './formats/arrayLiteral';
export { setDatabaseTree, type DatabaseTreeProps } from './sidebar/treeSlot';
export { setSchemasEditor, type SchemasEditorProps, type VisibilitySettings } from './editor/schemasSlot';
export type {
  ApplyChangesRequest,
  ApplyResult,
  ChangePreview,
  DataSourceConfig,
  DbError,
  DiagramColumn,
  DiagramEdge,
  DiagramLayout,
  DiagramTable,
  DiagramTableKind,
  EditColumn,
  EditValue,
  FetchCellArgs,
  RowChange,
  RowIdentity,
  RowIdentityValues,
  SaveLayoutArgs,
  SchemaGraph,
  TablePage,
  TablePageRequest,
} from './service/types';
export { useDbGridRegistryStore, type GridRegistration } from './service/useDbGridRegistryStore';
// The table editor's building blocks: the grid in its editing mode, the pending row edits, the remembered texts and the export formats.
export { ResultGrid, type GridColumn, type GridEditing, type ResultGridProps } from './grid/ResultGrid';
export type { GridSort } from './grid/gridModel';
export { toCsv, toInsertSql, toJson, toMarkdown } from './formats/exports';
export {
  changeRequests,
  EMPTY_PENDING,
  hasAnyPending,
  loadedRowKey,
  newRowKey,
  pendingCount,
  pendingReducer,
  pendingRowKeys,
  identityOfRowKey,
  type PendingAction,
  type PendingChanges,
} from './pending/pendingChanges';
export { PAGE_SIZES, parseOrderBy, recentTexts, rememberText, type RecentKind } from './pending/tablePageTexts';
