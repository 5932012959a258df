// The Databases section draws its data sources with the tree another area
// brings; the area hands its view in here when it registers.
import type { ComponentType } from 'react';
import type { DataSource } from '../service/types';

export interface DatabaseTreeProps {
  dataSources: DataSource[];
  /** The data source whose properties are open, if any. */
  activeDataSourceId: string | null;
  /** Opens a data source's properties. */
  onOpen(dsId: string): void;
  onNewDataSource(): void;
}

let tree: ComponentType<DatabaseTreeProps> | null = null;

export function setDatabaseTree(view: ComponentType<DatabaseTreeProps> | null): void {
  tree = view;
}

export const databaseTree = (): ComponentType<DatabaseTreeProps> | null => tree;
