// The "Data" view of an object tab is the table data editor, which its own
// area hands in here when it registers; without one the tab has no "Data" view.
import type { ComponentType } from 'react';
import type { ObjectKind } from '@/features/database';

export interface ObjectDataViewProps {
  tabId: string;
  sessionId: string;
  dsId: string;
  database: string;
  schema: string;
  name: string;
  kind: ObjectKind;
  /** The data source's own read-only setting. */
  readOnly: boolean;
}

let view: ComponentType<ObjectDataViewProps> | null = null;

export function setObjectDataView(next: ComponentType<ObjectDataViewProps> | null): void {
  view = next;
}

export const objectDataView = (): ComponentType<ObjectDataViewProps> | null => view;
