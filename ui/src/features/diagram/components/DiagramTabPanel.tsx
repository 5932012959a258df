// A diagram tab: the explorer session of its data source and database, the
// schema graph and saved layout loaded through it, and the canvas.
import { useEffect, useState } from 'react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { ExplorerSessionGate } from '@/features/database';
import { useAppAuthStore } from '@/features/accounts';
import { diagramApi } from '../api';
import { runLayout } from '../layout/runLayout';
import { createDiagramStore, type DiagramDeps, type DiagramStore } from '../useDiagramStore';
import { DiagramView } from './DiagramView';

const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

const defaultDeps: DiagramDeps = { api: diagramApi, runLayout };

export function DiagramTabPanel({ tab }: TabPanelProps) {
  const dsId = text(tab.meta?.dsId);
  const database = text(tab.meta?.database);
  const schema = text(tab.meta?.schema);
  return (
    <ExplorerSessionGate dsId={schema === undefined ? undefined : dsId} database={database} missingText="This diagram is no longer available.">
      {({ sessionId }) => (
        <DiagramSession key={`${dsId}\u0000${database}\u0000${schema}`} sessionId={sessionId} dsId={dsId!} database={database!} schema={schema!} centerOid={num(tab.meta?.centerOid)} centerNonce={num(tab.meta?.centerNonce)} />
      )}
    </ExplorerSessionGate>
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
