// The ER diagram of one schema on its canvas: boxes that can be dragged and
// hidden, arrows for the foreign keys, the compact form, the finder, a new
// layout on request, centring on a table, and the SVG and PNG exports.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Autocomplete, Box, Button, CircularProgress, ListItemText, Menu, MenuItem, TextField, ToggleButton, Typography } from '@mui/material';
import { EyeOff, FileImage, FileCode2, LayoutGrid, Minimize2 } from 'lucide-react';
import {
  Background,
  BackgroundVariant,
  Controls,
  MarkerType,
  MiniMap,
  ReactFlow,
  ReactFlowProvider,
  getViewportForBounds,
  useNodesInitialized,
  useReactFlow,
  type Edge,
  type Node,
  type OnNodesChange,
  type Viewport as FlowViewport,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import './diagram.css';
import { openObjectTab } from '@/features/explorer';
import { nodesBox } from '../model/exportModel';
import { FALLBACK_SIZE, findMatches, LARGE_DIAGRAM, objectKindOf, type DiagramNodeData } from '../model/diagramModel';
import type { DiagramStore } from '../useDiagramStore';
import { useDiagramStore } from '../useDiagramStore';
import { exportPng, exportSvg } from './diagramExport';
import { NODE_TYPES } from './TableNodes';

export interface DiagramViewProps {
  store: DiagramStore;
  centerOid?: number | null;
  centerNonce?: number | null;
}

const MUTED = 'var(--color-text-muted)';
/**
 * The fitted view's margin: the view is 1.2 times the boxes' extent, a tenth
 * of it on each side (the canvas takes a side's padding as a share of the view).
 */
const FIT_PADDING = `${(0.1 / 1.2) * 100}%`;
const MIN_ZOOM = 0.05;
const MAX_ZOOM = 2;

export function DiagramView(props: DiagramViewProps) {
  return (
    <ReactFlowProvider>
      <DiagramCanvas {...props} />
    </ReactFlowProvider>
  );
}

function DiagramCanvas({ store, centerOid, centerNonce }: DiagramViewProps) {
  const flow = useReactFlow();
  const specs = useDiagramStore(store, (s) => s.nodes);
  const edgeSpecs = useDiagramStore(store, (s) => s.edges);
  const positions = useDiagramStore(store, (s) => s.positions);
  const hiddenList = useDiagramStore(store, (s) => s.hidden);
  const compact = useDiagramStore(store, (s) => s.compact);
  const placed = useDiagramStore(store, (s) => s.placed);
  const graphError = useDiagramStore(store, (s) => s.graphError);
  const search = useDiagramStore(store, (s) => s.search);
  const target = useDiagramStore(store, (s) => s.target);
  const hidden = useMemo(() => new Set(hiddenList), [hiddenList]);
  const host = useRef<HTMLDivElement>(null);

  // The canvas's own copy of the nodes keeps what it measures and selects; places come from the store.
  const [nodes, setNodes] = useState<Node<DiagramNodeData>[]>([]);
  useEffect(() => {
    setNodes((prev) => {
      const old = new Map(prev.map((n) => [n.id, n]));
      return specs.map((spec) => {
        const o = old.get(spec.id);
        return {
          ...o,
          id: spec.id,
          type: spec.data.ghost ? 'ghost' : 'table',
          position: positions[spec.id] ?? { x: 0, y: 0 },
          data: spec.data,
          width: spec.width,
          height: spec.height,
          hidden: hidden.has(spec.id),
        };
      });
    });
  }, [specs, positions, hidden]);
  const onNodesChange: OnNodesChange<Node<DiagramNodeData>> = useCallback((changes) => setNodes((list) => changes.applyTo(list)), []);

  const edges: Edge[] = useMemo(
    () =>
      edgeSpecs.map((e) => ({
        id: e.id,
        source: e.source,
        target: e.target,
        sourceHandle: e.sourceHandle,
        targetHandle: e.targetHandle,
        type: 'smoothstep',
        hidden: hidden.has(e.source) || hidden.has(e.target),
        markerEnd: { type: MarkerType.ArrowClosed, width: 14, height: 14, color: MUTED },
        style: { stroke: MUTED, strokeWidth: 1.25 },
        label: e.label,
        labelStyle: { fontSize: 9, fill: MUTED },
        labelBgStyle: { fill: 'var(--color-surface-1)', fillOpacity: 0.85 },
        focusable: false,
      })),
    [edgeSpecs, hidden],
  );

  const sizeOf = useCallback((id: string) => {
    const spec = store.getState().nodes.find((n) => n.id === id);
    return { width: spec?.width ?? FALLBACK_SIZE.width, height: spec?.height ?? FALLBACK_SIZE.height };
  }, [store]);
  const centreOn = useCallback(
    (id: string, duration: number) => {
      const at = store.getState().positions[id];
      if (!at) return;
      const { width, height } = sizeOf(id);
      void flow.setCenter(at.x + width / 2, at.y + height / 2, { zoom: 1, duration });
    },
    [flow, store, sizeOf],
  );

  // The first viewport: the saved one, or the view fitted to the boxes. Their places and sizes are
  // known before they are drawn, so the canvas starts there: a large schema is drawn once, at the
  // zoom it is seen at, instead of first at zoom 1 and again once measured and fitted.
  const firstViewport = useMemo(() => {
    if (!placed) return null;
    const saved = store.getState().startViewport;
    if (saved) return saved;
    const el = host.current;
    const { nodes: all, positions: at, hidden: gone } = store.getState();
    const box = nodesBox(all.filter((n) => !gone.includes(n.id)).map((n) => ({ ...(at[n.id] ?? { x: 0, y: 0 }), width: n.width, height: n.height })));
    if (!el || !box || el.clientWidth === 0 || el.clientHeight === 0) return null;
    return getViewportForBounds(box, el.clientWidth, el.clientHeight, MIN_ZOOM, MAX_ZOOM, FIT_PADDING);
  }, [placed, store]);
  // Then the table asked for; without a first viewport (the tab was put away), the view is fitted once the boxes are measured.
  const measured = useNodesInitialized();
  const started = useRef(false);
  useEffect(() => {
    if (!placed || started.current) return;
    const centre = () => {
      if (centerOid !== null && centerOid !== undefined) centreOn(`t${centerOid}`, 300);
    };
    if (firstViewport) {
      started.current = true;
      store.getState().viewportChanged(firstViewport, false);
      centre();
      return;
    }
    if (specs.length > 0 && !measured) return;
    started.current = true;
    requestAnimationFrame(() => {
      void flow.fitView({ padding: FIT_PADDING, duration: 0 }).then(() => {
        store.getState().viewportChanged(flow.getViewport(), false);
        centre();
      });
    });
    // Only the first placement; later centring has its own effect.
  }, [placed, measured, firstViewport]); // eslint-disable-line react-hooks/exhaustive-deps
  const lastCentre = useRef<string | null>(null);
  useEffect(() => {
    const key = `${centerOid ?? ''}:${centerNonce ?? ''}`;
    if (!placed || centerOid === null || centerOid === undefined) return;
    if (lastCentre.current === null) {
      // The first request goes with the first placement above.
      lastCentre.current = key;
      return;
    }
    if (lastCentre.current === key) return;
    lastCentre.current = key;
    centreOn(`t${centerOid}`, 300);
  }, [placed, centerOid, centerNonce, centreOn]);

  const [menu, setMenu] = useState<{ x: number; y: number; id: string } | null>(null);
  const [hiddenMenu, setHiddenMenu] = useState<HTMLElement | null>(null);
  const byId = useMemo(() => new Map(specs.map((s) => [s.id, s])), [specs]);
  const entries = useMemo(() => specs.map((s) => ({ id: s.id, schema: s.data.schema, name: s.data.name })), [specs]);
  const matches = useMemo(() => findMatches(entries, search, hidden), [entries, search, hidden]);

  const drawnNodes = () =>
    flow
      .getNodes()
      .filter((n) => !n.hidden)
      .map((n) => ({ x: n.position.x, y: n.position.y, width: n.measured?.width ?? n.width, height: n.measured?.height ?? n.height }));
  const viewportElement = () => host.current?.querySelector<HTMLElement>('.react-flow__viewport') ?? null;
  const onExport = (kind: 'svg' | 'png') => {
    const vp = viewportElement();
    if (!vp) return;
    if (kind === 'svg') exportSvg(vp, drawnNodes(), target.schema);
    else exportPng(vp, drawnNodes(), target.schema).catch((err: unknown) => console.warn('Failed to export the diagram:', err));
  };

  if (graphError) {
    return (
      <Box sx={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', p: 2 }}>
        <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)', whiteSpace: 'pre-wrap' }} data-testid="diagram-error">
          {graphError}
        </Typography>
      </Box>
    );
  }

  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="er-diagram">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, px: 1, py: 0.5, borderBottom: '1px solid var(--color-border)' }}>
        <Autocomplete
          size="small"
          sx={{ width: 180 }}
          options={matches}
          filterOptions={(o) => o}
          getOptionLabel={(o) => (typeof o === 'string' ? o : `${o.schema}.${o.name}`)}
          isOptionEqualToValue={(a, b) => a.id === b.id}
          inputValue={search}
          onInputChange={(_e, text, reason) => reason !== 'reset' && store.getState().setSearch(text)}
          value={null}
          open={search.trim() !== ''}
          noOptionsText="No matches"
          onChange={(_e, chosen) => {
            if (!chosen) return;
            store.getState().setSearch('');
            centreOn(chosen.id, 250);
          }}
          popupIcon={null}
          renderInput={(params) => (
            <TextField {...params} placeholder="Find table…" slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, 'aria-label': 'Find table…' } }} />
          )}
        />
        <ToggleButton size="small" value="compact" selected={compact} onChange={() => store.getState().setCompact(!compact)} sx={{ py: 0.25, px: 1, fontSize: 'var(--text-xs)', textTransform: 'none', gap: 0.5 }}>
          <Minimize2 size={13} />
          Compact
        </ToggleButton>
        <Button size="small" startIcon={<LayoutGrid size={14} />} onClick={() => void store.getState().autoLayout()} disabled={!placed}>
          Auto layout
        </Button>
        <Button size="small" startIcon={<EyeOff size={14} />} disabled={hiddenList.length === 0} onClick={(e) => setHiddenMenu(e.currentTarget)}>
          {hiddenList.length === 0 ? 'No hidden tables' : `Hidden (${hiddenList.length})`}
        </Button>
        <Menu open={!!hiddenMenu} anchorEl={hiddenMenu} onClose={() => setHiddenMenu(null)}>
          {hiddenList.map((id) => (
            <MenuItem
              key={id}
              onClick={() => {
                store.getState().show(id);
                if (hiddenList.length <= 1) setHiddenMenu(null);
              }}
            >
              <ListItemText primary={byId.get(id)?.data.name ?? id} secondary="Click to show" />
            </MenuItem>
          ))}
        </Menu>
        <Box sx={{ flex: 1 }} />
        <Button size="small" startIcon={<FileCode2 size={14} />} onClick={() => onExport('svg')} disabled={!placed}>
          Export SVG
        </Button>
        <Button size="small" startIcon={<FileImage size={14} />} onClick={() => onExport('png')} disabled={!placed}>
          PNG
        </Button>
      </Box>
      <Box ref={host} sx={{ flex: 1, minHeight: 0, position: 'relative' }} className="brevane-diagram">
        {!placed ? (
          <Box sx={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
            <CircularProgress size={22} />
          </Box>
        ) : (
          <ReactFlow
            nodes={nodes}
            edges={edges}
            nodeTypes={NODE_TYPES}
            onNodesChange={onNodesChange}
            onNodeDragStop={(_e, node) => store.getState().dragEnded(node.id, { x: node.position.x, y: node.position.y })}
            onMoveEnd={(_e, vp: FlowViewport) => store.getState().viewportChanged(vp, true)}
            onNodeContextMenu={(e, node) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY, id: node.id });
            }}
            onNodeDoubleClick={(_e, node) => {
              const data = node.data;
              if (data.ghost) return;
              const t = store.getState().target;
              // Any tab of the same relation is brought forward, whatever kind it was opened as.
              openObjectTab({ dsId: t.dsId, database: t.database, schema: data.schema, name: data.name, kind: objectKindOf(data.kind) }, false);
            }}
            nodesConnectable={false}
            edgesReconnectable={false}
            elementsSelectable
            zoomOnDoubleClick={false}
            minZoom={MIN_ZOOM}
            maxZoom={MAX_ZOOM}
            defaultViewport={firstViewport ?? undefined}
            onlyRenderVisibleElements={specs.length > LARGE_DIAGRAM}
            proOptions={{ hideAttribution: true }}
            deleteKeyCode={null}
          >
            <Background variant={BackgroundVariant.Dots} gap={16} color="var(--color-border)" />
            <Controls showInteractive={false} />
            <MiniMap pannable zoomable nodeColor="var(--color-text-muted)" maskColor="rgba(0,0,0,0.35)" />
          </ReactFlow>
        )}
        {placed && specs.length === 0 && (
          <Typography sx={{ position: 'absolute', top: 16, left: 0, right: 0, textAlign: 'center', color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)', pointerEvents: 'none' }}>
            No tables or views in this schema.
          </Typography>
        )}
      </Box>
      <Menu open={!!menu} onClose={() => setMenu(null)} anchorReference="anchorPosition" anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}>
        <MenuItem
          onClick={() => {
            if (menu) store.getState().hide(menu.id);
            setMenu(null);
          }}
        >
          Hide table
        </MenuItem>
      </Menu>
    </Box>
  );
}
