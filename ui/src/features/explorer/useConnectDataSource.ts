// Opening the explorer session of a data source's database for the tree and
// the object tabs: the session is remembered in the explorer store, the
// password and host-key prompts are asked, and a failure is told to the user
// and kept on the data source's row.
import { useMemo } from 'react';
import { useExplorerConnect, type DataSource } from '@/features/database';
import { showNotification } from '@/stores/useNotificationStore';
import { dsNodeId } from './model/nodes';
import { useDbExplorerStore } from './useDbExplorerStore';

export function useConnectDataSource() {
  const hooks = useMemo(
    () => ({
      onSession: (ds: DataSource, session: { sessionId: string; database: string }) => {
        const store = useDbExplorerStore.getState();
        store.setExplorerSession(ds.id, session.database, session.sessionId);
        store.setError(dsNodeId(ds.id), null);
      },
      onError: (ds: DataSource, message: string) => {
        showNotification(message, 'error');
        useDbExplorerStore.getState().setError(dsNodeId(ds.id), message);
      },
    }),
    [],
  );
  return useExplorerConnect(hooks);
}

export type DataSourceConnect = ReturnType<typeof useConnectDataSource>;
