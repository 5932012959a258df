import { useEffect, useState } from 'react';
import { Box } from '@mui/material';
import { ConfirmDialog } from '@/components/AppDialog';
import { writeText } from '@/platform/clipboard';
import { SidebarList, SidebarListItem } from '@/components/SidebarList';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { Mock } from '../api';
import { createBlankMock, deleteMock, duplicateMock, openMockTab, renameMock } from '../actions';
import { useMockStore } from '../useMockStore';
import { useMockRuntimeStore } from '../useMockRuntimeStore';
import { localUrl, statusColor } from './status';

/** The sidebar's mock list: open, start, stop, rename, copy and delete a mock, or make a new one. */
export function MockSidebarSection() {
  const mocks = useMockStore((s) => s.mocks);
  const activeMockId = useRequestTabsStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t?.kind === 'mock' && typeof t.meta?.mockId === 'string' ? t.meta.mockId : null;
  });
  const [deleting, setDeleting] = useState<Mock | null>(null);
  const running = useMockRuntimeStore((s) => (deleting ? s.runtimeByMockId[deleting.id]?.status : undefined));
  return (
    <>
      <SidebarList
        title="Mocks"
        label="Mocks"
        plusLabel="New mock"
        onPlus={() => void createBlankMock()}
        emptyText="No mocks yet. Use the + above."
        items={mocks}
        itemKey={(m) => m.id}
      >
        {(m) => <MockItem mock={m} active={m.id === activeMockId} onDelete={() => setDeleting(m)} />}
      </SidebarList>
      <ConfirmDialog
        open={!!deleting}
        title="Delete mock"
        message={
          <>
            Delete <b>{deleting?.name}</b> and all its scenarios?
            {running === 'running' || running === 'starting' ? ' The running server will be stopped.' : ''}
          </>
        }
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          if (deleting) void deleteMock(deleting.id);
          setDeleting(null);
        }}
      />
    </>
  );
}

function MockItem({ mock, active, onDelete }: { mock: Mock; active: boolean; onDelete: () => void }) {
  const runtime = useMockRuntimeStore((s) => s.runtimeByMockId[mock.id]);
  useEffect(() => {
    if (!runtime) void useMockRuntimeStore.getState().refreshRuntime(mock.id);
  }, [mock.id, runtime]);
  const status = runtime?.status;
  const url = status === 'running' ? localUrl(runtime) : null;
  return (
    <SidebarListItem
      name={mock.name}
      active={active}
      leading={
        <Box
          component="span"
          title={status ?? 'stopped'}
          aria-label={status ?? 'stopped'}
          sx={{ width: 8, height: 8, borderRadius: '50%', flexShrink: 0, backgroundColor: statusColor(status) }}
        />
      }
      trailing={status === 'running' && runtime?.port != null ? `:${runtime.port}` : null}
      onOpen={() => openMockTab(mock.id)}
      onRename={(name) => renameMock(mock.id, name)}
      renameLabel="Mock name"
      actionsLabel="Mock actions"
      actions={[
        status === 'running' || status === 'starting'
          ? { label: 'Stop', onSelect: () => void useMockRuntimeStore.getState().stop(mock.id) }
          : { label: 'Start', onSelect: () => void useMockRuntimeStore.getState().start(mock.id) },
        {
          label: 'Copy URL',
          disabled: !url,
          onSelect: () => {
            if (url) writeText(url).catch((e: unknown) => console.warn('Failed to copy the mock URL:', e));
          },
        },
        { label: 'Rename', rename: true },
        { label: 'Duplicate', onSelect: () => void duplicateMock(mock.id).catch((e: unknown) => console.warn('Failed to duplicate mock:', e)) },
        { label: 'Delete', danger: true, onSelect: onDelete },
      ]}
    />
  );
}
