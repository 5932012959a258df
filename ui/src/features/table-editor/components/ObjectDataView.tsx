// The table data editor as the "Data" view of an object tab, with the row
// estimate of the explorer's loaded node when the tree has one.
import { useDbExplorerStore, type ObjectDataViewProps } from '@/features/explorer';
import { TableDataEditor } from './TableDataEditor';
import type { RelationKind } from '../model/tableEditorModel';

export function ObjectDataView(props: ObjectDataViewProps) {
  const estimate = useDbExplorerStore((s) => {
    for (const list of Object.values(s.childrenByNodeId)) {
      const hit = list.find((n) => n.type === 'object' && n.dsId === props.dsId && n.database === props.database && n.objectRef?.schema === props.schema && n.objectRef.name === props.name);
      if (hit) return hit.rowEstimate ?? null;
    }
    return undefined;
  });
  return (
    <TableDataEditor
      tabId={props.tabId}
      sessionId={props.sessionId}
      dsId={props.dsId}
      database={props.database}
      schema={props.schema}
      table={props.name}
      kind={props.kind as RelationKind}
      dataSourceReadOnly={props.readOnly}
      rowEstimate={estimate}
    />
  );
}
