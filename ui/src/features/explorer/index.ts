// What other areas use of the database explorer: its store (explorer sessions
// and loaded objects), the session hook of tabs on one database, the tabs it
// opens, and the place where the table data editor joins the object tab.
export { useDbExplorerStore } from './useDbExplorerStore';
export { useObjectSession, type ObjectSession } from './useObjectSession';
export { ConnectPrompts } from './components/ConnectPrompts';
export { openDiagramTab, openObjectTab, type ObjectTabMeta } from './explorerTabs';
export { setObjectDataView, type ObjectDataViewProps } from './objectDataView';
export type { ExplorerNode } from './model/nodes';
