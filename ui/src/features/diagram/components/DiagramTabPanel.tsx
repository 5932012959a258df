// A diagram tab: the explorer session of its data source and database, the
// schema graph and saved layout loaded through it, and the canvas.
import { useEffect, useState } from 'react';
import { Box, CircularProgress, Typography } from '@mui/material';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { ConnectPrompts, useObjectSession } from '@/features/explorer';
import { useAppAuthStore } from '@/features/accounts';
import { diagramApi } from '../api';
import { runLayout } from '../layout/runLayout';
import { createDiagramStore, type DiagramDeps, type DiagramStore } from '../useDiagramStore';
import { DiagramView } from './DiagramView';

const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

const defaultDeps: DiagramDeps = { api: diagramApi, runLayout };

function Centred({ text, spinner }: { text: string; spinner?: boolean }) {
  return (
    <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 1.5, color: 'var(--color-text-muted)' }}>
      {spinner && <CircularProgress size={20} />}
      <Typography sx={{ fontSize: 'var(--text-sm)' }}>{text}</Typography>
    </Box>
  );
}

export function DiagramTabPanel({ tab }: TabPanelProps) {
  const dsId = text(tab.meta?.dsId);
  const database = text(tab.meta?.database);
  const schema = text(tab.meta?.schema);
  const known = dsId !== undefined && database !== undefined && schema !== undefined;
  const { ds, sessionId, connecting, connect } = useObjectSession(known ? dsId : undefined, known ? database : undefined);
  if (!known) return <Centred text="This diagram is no longer available." />;
  if (!ds) return <Centred text="Data source not found." />;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      {sessionId ? (
        <DiagramSession key={`${dsId}\u0000${database}\u0000${schema}`} sessionId={sessionId} dsId={dsId} database={database} schema={schema} centerOid={num(tab.meta?.centerOid)} centerNonce={num(tab.meta?.centerNonce)} />
      ) : (
        <Centred spinner={connecting} text={connecting ? 'Connecting…' : 'Reconnecting…'} />
      )}
      <ConnectPrompts connect={connect} onSession={() => {}} />
    </Box>
  );
}

export function DiagramSession(props: { sessionId: string; dsId: string; database: string; schema: string; centerOid: number | null; centerNonce: number | null; deps?: DiagramDeps }) {
  const accountId = useAppAuthStore((s) => s.activeAccountId) ?? '';
  const [store] = useState<DiagramStore>(() => createDiagramStore({ dsId: props.dsId, database: props.database, schema: props.schema, accountId }, props.deps ?? defaultDeps));
  useEffect(() => {
    void store.getState().loadLayout();
  }, [store]);
  useEffect(() => {
    void store.getState().loadGraph(props.sessionId);
  }, [store, props.sessionId]);
  // A save still waiting when the tab closes is sent then.
  useEffect(() => () => void store.getState().flushSave(), [store]);
  return <DiagramView store={store} centerOid={props.centerOid} centerNonce={props.centerNonce} />;
}
