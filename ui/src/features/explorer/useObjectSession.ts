// The explorer session a tab of one data source's database reads through:
// the one the explorer holds, else one the tab opens itself, once, with the
// connection's prompts; opened again after the session is gone.
import { useEffect, useRef, useState } from 'react';
import { useDataSourceStore, type DataSource } from '@/features/database';
import { useConnectDataSource, type DataSourceConnect } from './useConnectDataSource';
import { useDbExplorerStore } from './useDbExplorerStore';

export interface ObjectSession {
  ds: DataSource | undefined;
  sessionId: string | undefined;
  connecting: boolean;
  connect: DataSourceConnect;
}

export function useObjectSession(dsId: string | undefined, database: string | undefined): ObjectSession {
  const ds = useDataSourceStore((s) => (dsId ? s.dataSources.find((d) => d.id === dsId) : undefined));
  const sessionId = useDbExplorerStore((s) => (dsId && database !== undefined ? s.explorerSessionByDs[dsId]?.[database] : undefined));
  const connect = useConnectDataSource();
  const [connecting, setConnecting] = useState(false);
  const tried = useRef(false);
  const open = connect.connect;

  useEffect(() => {
    if (sessionId) {
      tried.current = false;
      return;
    }
    if (!ds || database === undefined || tried.current) return;
    tried.current = true;
    setConnecting(true);
    void open(ds, database).finally(() => setConnecting(false));
  }, [ds, database, sessionId, open]);

  return { ds, sessionId, connecting, connect };
}
