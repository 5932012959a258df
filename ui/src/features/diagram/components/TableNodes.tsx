// The boxes of the diagram: a relation with its header in the schema's
// colour and one row per shown column, and the dashed ghost of a table in
// another schema with the columns that keys point to. Each row carries the
// handles where the arrows of its keys start and end. Their look is in
// diagram.css: a schema of hundreds of tables draws thousands of rows.
import { memo } from 'react';
import { Tooltip } from '@mui/material';
import { Handle, Position, type NodeProps } from '@xyflow/react';
import { Eye, KeyRound, Layers, Link2, Table } from 'lucide-react';
import { moreColumnsText, schemaColour, shownColumns, sourceHandle, targetHandle, type GhostNodeData, type TableNodeData } from '../model/diagramModel';

const handleStyle = { width: 6, height: 6, minWidth: 6, minHeight: 6, background: 'var(--color-text-muted)', border: 'none' } as const;

function KindIcon({ kind }: { kind: TableNodeData['kind'] }) {
  if (kind === 'view' || kind === 'matview') return <Eye size={13} />;
  if (kind === 'partitioned') return <Layers size={13} />;
  return <Table size={13} />;
}

export const TableNode = memo(function TableNode({ data, selected }: NodeProps & { data: TableNodeData }) {
  const columns = shownColumns(data.columns, data.compact);
  const more = moreColumnsText(data);
  const header = (
    <div className="dg-header" style={{ ['--dg-schema' as string]: schemaColour(data.schema) }}>
      <KindIcon kind={data.kind} />
      <span className="dg-ellipsis">{data.name}</span>
    </div>
  );
  return (
    <div className={selected ? 'dg-table dg-selected' : 'dg-table'} data-testid="diagram-table" data-name={data.name}>
      {data.comment ? (
        <Tooltip title={data.comment} disableInteractive placement="top">
          {header}
        </Tooltip>
      ) : (
        header
      )}
      {columns.length === 0 && <div className="dg-row dg-empty">no columns</div>}
      {columns.map((c) => (
        <div key={c.name} className="dg-row">
          <Handle type="target" position={Position.Left} id={targetHandle(c.name)} isConnectable={false} style={handleStyle} />
          <span className="dg-mark">
            {c.isPrimaryKey ? <KeyRound size={11} color="var(--color-status-warning)" aria-label="primary key" /> : c.isForeignKey ? <Link2 size={11} color="var(--color-text-muted)" aria-label="foreign key" /> : null}
          </span>
          <span className={c.isPrimaryKey ? 'dg-name dg-ellipsis dg-pk' : 'dg-name dg-ellipsis'}>{c.name}</span>
          {c.nullable && <span className="dg-nullable">?</span>}
          <span className="dg-fill" />
          <span className="dg-type dg-ellipsis" title={c.dataType}>
            {c.dataType}
          </span>
          <Handle type="source" position={Position.Right} id={sourceHandle(c.name)} isConnectable={false} style={handleStyle} />
        </div>
      ))}
      {more && <div className="dg-more">{more}</div>}
    </div>
  );
});

export const GhostNode = memo(function GhostNode({ data }: NodeProps & { data: GhostNodeData }) {
  return (
    <div className="dg-ghost" data-testid="diagram-ghost" data-name={`${data.schema}.${data.name}`}>
      <div className="dg-header">
        <Table size={13} />
        <span className="dg-ellipsis">{`${data.schema}.${data.name}`}</span>
      </div>
      {data.targetColumns.map((c) => (
        <div key={c} className="dg-row">
          <Handle type="target" position={Position.Left} id={targetHandle(c)} isConnectable={false} style={handleStyle} />
          <span className="dg-mark" />
          <span className="dg-name dg-ellipsis">{c}</span>
        </div>
      ))}
    </div>
  );
});

export const NODE_TYPES = { table: TableNode, ghost: GhostNode };
