// The data-source editor's "Schemas" tab shows the databases-and-schemas
// chooser of the explorer, which hands its view in here when it registers.
import type { ComponentType } from 'react';
import type { DataSource, DataSourceConfig, PromptSecrets } from '../service/types';

/** The three settings of which databases and schemas the explorer shows. */
export interface VisibilitySettings {
  visibleDatabases: string[] | null;
  visibleSchemas: Record<string, string[] | null>;
  showSystemSchemas: boolean;
}

export interface SchemasEditorProps {
  /** The data source as saved: its sessions list the databases and schemas unless the connection settings were edited. */
  ds: DataSource;
  /** The settings to start from (the editor's working copy); connection settings edited here are the ones connected with. */
  config: DataSourceConfig;
  /** Secrets typed in the editor, for a connection with the edited settings. */
  secrets?: PromptSecrets | null;
  /** The whole settings: once when the databases are listed (`initial`), then after each change the user makes. */
  onChange(settings: VisibilitySettings, initial?: boolean): void;
}

export interface SchemasEditor {
  Editor: ComponentType<SchemasEditorProps>;
  /** After the data source was saved with new settings: the explorer shows them. */
  saved(dsId: string): void;
}

let editor: SchemasEditor | null = null;

export function setSchemasEditor(next: SchemasEditor | null): void {
  editor = next;
}

export const schemasEditor = (): SchemasEditor | null => editor;
