// The boxes of the diagram: a relation with its header in the schema's
// colour and one row per shown column, and the dashed ghost of a table in
// another schema with the columns that keys point to. Each row carries the
// handles where the arrows of its keys start and end.
import { memo } from 'react';
import { Box, Tooltip } from '@mui/material';
import { Handle, Position, type NodeProps } from '@xyflow/react';
import { Eye, KeyRound, Layers, Link2, Table } from 'lucide-react';
import { HEADER_HEIGHT, moreColumnsText, NODE_WIDTH, ROW_HEIGHT, schemaColour, shownColumns, sourceHandle, targetHandle, type GhostNodeData, type TableNodeData } from '../model/diagramModel';

const handleStyle = { width: 6, height: 6, minWidth: 6, minHeight: 6, background: 'var(--color-text-muted)', border: 'none' } as const;

const rowSx = { position: 'relative', height: ROW_HEIGHT, display: 'flex', alignItems: 'center', gap: '4px', px: '8px', fontFamily: 'var(--font-mono)', fontSize: 12 } as const;

function KindIcon({ kind }: { kind: TableNodeData['kind'] }) {
  if (kind === 'view' || kind === 'matview') return <Eye size={13} />;
  if (kind === 'partitioned') return <Layers size={13} />;
  return <Table size={13} />;
}

export const TableNode = memo(function TableNode({ data, selected }: NodeProps & { data: TableNodeData }) {
  const columns = shownColumns(data.columns, data.compact);
  const more = moreColumnsText(data);
  return (
    <Box
      data-testid="diagram-table"
      data-name={data.name}
      sx={{
        width: NODE_WIDTH,
        minWidth: 220,
        boxSizing: 'border-box',
        bgcolor: 'var(--color-surface-1)',
        color: 'var(--color-text-primary)',
        border: '1px solid',
        borderColor: selected ? 'var(--color-focus-ring)' : 'var(--color-border)',
        boxShadow: selected ? '0 0 0 2px var(--color-focus-ring)' : '0 1px 3px rgba(0,0,0,0.12)',
        borderRadius: '6px',
        overflow: 'hidden',
        fontSize: 12,
        pb: '8px',
      }}
    >
      <Tooltip title={data.comment ?? ''} disableInteractive placement="top">
        <Box
          sx={{
            height: HEADER_HEIGHT,
            display: 'flex',
            alignItems: 'center',
            gap: '6px',
            px: '8px',
            bgcolor: schemaColour(data.schema),
            color: '#fff',
            fontWeight: 700,
            // The dark theme's chart colours are light; a deeper shade of the same colour keeps the white name legible.
            '[data-theme="dark"] &': { bgcolor: `color-mix(in srgb, ${schemaColour(data.schema)} 62%, #000)` },
          }}
        >
          <KindIcon kind={data.kind} />
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {data.name}
          </Box>
        </Box>
      </Tooltip>
      {columns.length === 0 && <Box sx={{ ...rowSx, color: 'var(--color-text-muted)', fontStyle: 'italic' }}>no columns</Box>}
      {columns.map((c) => (
        <Box key={c.name} sx={rowSx}>
          <Handle type="target" position={Position.Left} id={targetHandle(c.name)} isConnectable={false} style={handleStyle} />
          <Box component="span" sx={{ width: 12, flexShrink: 0, display: 'flex' }}>
            {c.isPrimaryKey ? <KeyRound size={11} color="var(--color-status-warning)" aria-label="primary key" /> : c.isForeignKey ? <Link2 size={11} color="var(--color-text-muted)" aria-label="foreign key" /> : null}
          </Box>
          <Box component="span" sx={{ fontWeight: c.isPrimaryKey ? 700 : 400, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', minWidth: 0 }}>
            {c.name}
          </Box>
          {c.nullable && (
            <Box component="span" sx={{ fontSize: 10, color: 'var(--color-text-muted)' }}>
              ?
            </Box>
          )}
          <Box component="span" sx={{ flex: 1 }} />
          <Box component="span" title={c.dataType} sx={{ maxWidth: 90, fontSize: 10.5, color: 'var(--color-text-muted)', textAlign: 'right', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', flexShrink: 0 }}>
            {c.dataType}
          </Box>
          <Handle type="source" position={Position.Right} id={sourceHandle(c.name)} isConnectable={false} style={handleStyle} />
        </Box>
      ))}
      {more && <Box sx={{ px: '8px', pt: '2px', fontSize: 10.5, color: 'var(--color-text-muted)' }}>{more}</Box>}
    </Box>
  );
});

export const GhostNode = memo(function GhostNode({ data }: NodeProps & { data: GhostNodeData }) {
  return (
    <Box
      data-testid="diagram-ghost"
      data-name={`${data.schema}.${data.name}`}
      sx={{
        width: NODE_WIDTH,
        minWidth: 180,
        boxSizing: 'border-box',
        border: '1.5px dashed var(--color-text-muted)',
        borderRadius: '6px',
        opacity: 0.85,
        bgcolor: 'var(--color-surface-0)',
        color: 'var(--color-text-muted)',
        fontSize: 12,
        pb: '8px',
      }}
    >
      <Box sx={{ height: HEADER_HEIGHT, display: 'flex', alignItems: 'center', gap: '6px', px: '8px', fontWeight: 700 }}>
        <Table size={13} />
        <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{`${data.schema}.${data.name}`}</Box>
      </Box>
      {data.targetColumns.map((c) => (
        <Box key={c} sx={rowSx}>
          <Handle type="target" position={Position.Left} id={targetHandle(c)} isConnectable={false} style={handleStyle} />
          <Box component="span" sx={{ width: 12, flexShrink: 0 }} />
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {c}
          </Box>
        </Box>
      ))}
    </Box>
  );
});

export const NODE_TYPES = { table: TableNode, ghost: GhostNode };
