// The Databases section of the sidebar: the account's data sources in the
// tree the explorer brings, "+" for a new data source, and the data-source
// editor, which opens for a new source and for a source's properties.
import { useState } from 'react';
import { Box } from '@mui/material';
import { SidebarEmptyText, SidebarPanelHeader } from '@/components/SidebarSection';
import { useAppAuthStore } from '@/features/accounts';
import { newDataSource } from '../stores/newDataSource';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { DataSourceEditorDialog } from '../editor/DataSourceEditorDialog';
import { databaseTree } from './treeSlot';

export function DatabaseSidebar() {
  const dataSources = useDataSourceStore((s) => s.dataSources);
  const account = useAppAuthStore((s) => s.activeAccountId) ?? '';
  const [editing, setEditing] = useState<string | null>(null);
  const Tree = databaseTree();

  const addNew = () => {
    const ds = newDataSource(account, useDataSourceStore.getState().dataSources.length);
    useDataSourceStore.getState().addDataSource(ds);
    setEditing(ds.id);
  };

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }} data-testid="database-sidebar">
      {dataSources.length > 0 && Tree ? (
        <Tree dataSources={dataSources} activeDataSourceId={editing} onOpen={setEditing} onNewDataSource={addNew} />
      ) : (
        <>
          <SidebarPanelHeader title="Databases" plusLabel="New data source" onPlus={addNew} />
          {dataSources.length === 0 && <SidebarEmptyText text="No data sources yet. Use the + above." />}
        </>
      )}
      <DataSourceEditorDialog open={editing !== null} dsId={editing} onClose={() => setEditing(null)} />
    </Box>
  );
}
