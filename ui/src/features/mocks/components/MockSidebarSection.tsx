import { useEffect, useState } from 'react';
import { Box, ButtonBase, IconButton, Menu, MenuItem, Tooltip, Typography } from '@mui/material';
import { MoreHorizontal, Plus, ServerCog } from 'lucide-react';
import { ConfirmDialog } from '@/components/AppDialog';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { Mock } from '../api';
import { createBlankMock, deleteMock, openMockTab } from '../actions';
import { useMockStore } from '../useMockStore';
import { useMockRuntimeStore } from '../useMockRuntimeStore';
import { statusColor, statusLabel } from './status';

const sectionTitle = { flex: 1, fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)' } as const;

/** The sidebar's mock list: open, start, stop and delete a mock, or make a new one. */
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
      <Box sx={{ height: 36, display: 'flex', alignItems: 'center', px: 1.5, gap: 1, flexShrink: 0 }}>
        <Typography sx={sectionTitle}>Mock servers</Typography>
        <Tooltip title="New mock">
          <IconButton size="small" aria-label="New mock" onClick={createBlankMock}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      </Box>
      {mocks.length === 0 ? (
        <Typography sx={{ px: 1.5, py: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>
          No mocks yet. Use the + above, or “Mock this collection” on a collection.
        </Typography>
      ) : (
        <Box component="ul" aria-label="Mock servers" sx={{ listStyle: 'none', m: 0, p: 0, px: 0.5 }}>
          {mocks.map((m) => (
            <MockItem key={m.id} mock={m} active={m.id === activeMockId} onDelete={() => setDeleting(m)} />
          ))}
        </Box>
      )}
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
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const runtime = useMockRuntimeStore((s) => s.runtimeByMockId[mock.id]);
  useEffect(() => {
    if (!runtime) void useMockRuntimeStore.getState().refreshRuntime(mock.id);
  }, [mock.id, runtime]);
  const live = runtime?.status === 'running' || runtime?.status === 'starting';
  return (
    <Box
      component="li"
      sx={{
        display: 'flex',
        alignItems: 'center',
        borderRadius: 'var(--radius-md)',
        backgroundColor: active ? 'var(--color-button)' : 'transparent',
        '&:hover, &:focus-within': { backgroundColor: 'var(--color-button)' },
      }}
    >
      <ButtonBase
        onClick={() => openMockTab(mock.id)}
        title={mock.name}
        sx={{ flex: 1, minWidth: 0, justifyContent: 'flex-start', gap: 1, px: 1, height: 30, borderRadius: 'var(--radius-md)' }}
      >
        <ServerCog size={14} />
        <Typography noWrap sx={{ flex: 1, textAlign: 'left', fontSize: 'var(--text-sm)' }}>
          {mock.name}
        </Typography>
        <Box
          component="span"
          aria-label={statusLabel(runtime?.status)}
          sx={{ width: 8, height: 8, borderRadius: '50%', flexShrink: 0, backgroundColor: statusColor(runtime?.status) }}
        />
        {runtime?.status === 'running' && runtime.port != null ? (
          <Typography component="span" sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', fontFamily: 'var(--font-mono)' }}>
            :{runtime.port}
          </Typography>
        ) : null}
      </ButtonBase>
      <IconButton size="small" aria-label={`Actions for ${mock.name}`} onClick={(e) => setAnchor(e.currentTarget)}>
        <MoreHorizontal size={14} />
      </IconButton>
      <Menu anchorEl={anchor} open={!!anchor} onClose={() => setAnchor(null)}>
        {live ? (
          <MenuItem
            onClick={() => {
              setAnchor(null);
              void useMockRuntimeStore.getState().stop(mock.id);
            }}
          >
            Stop
          </MenuItem>
        ) : (
          <MenuItem
            onClick={() => {
              setAnchor(null);
              void useMockRuntimeStore.getState().start(mock.id);
            }}
          >
            Start
          </MenuItem>
        )}
        <MenuItem
          sx={{ color: 'var(--color-danger)' }}
          onClick={() => {
            setAnchor(null);
            onDelete();
          }}
        >
          Delete
        </MenuItem>
      </Menu>
    </Box>
  );
}
