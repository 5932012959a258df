import { useState } from 'react';
import { Box, ButtonBase, IconButton, InputBase, Menu, MenuItem } from '@mui/material';
import { MoreHorizontal } from 'lucide-react';
import { ConfirmDialog } from '@/components/AppDialog';
import { SidebarEmptyText, SidebarPanelHeader } from '@/components/SidebarSection';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { TunnelDefinition } from '../api';
import { closeTunnelTabs, createTunnel, openTunnelTab, renameTunnel } from '../actions';
import { isRunning } from '../model';
import { useTunnelRuntimeStore } from '../tunnelRuntime';
import { useTunnelStore } from '../useTunnelStore';
import { StatusDot } from './StatusDot';

/** The "Tunnels" module of the sidebar: one item per saved tunnel. */
export function TunnelSidebarPanel() {
  const tunnels = useTunnelStore((s) => s.tunnels);
  const activeTunnelId = useRequestTabsStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t?.kind === 'tunnel' && typeof t.meta?.tunnelId === 'string' ? t.meta.tunnelId : null;
  });
  const [deleting, setDeleting] = useState<TunnelDefinition | null>(null);
  const deletingActive = useTunnelRuntimeStore((s) => (deleting ? isRunning(s.statusByTunnelId[deleting.id]) : false));
  return (
    <>
      <SidebarPanelHeader title="Tunnels" plusLabel="New tunnel" onPlus={createTunnel} />
      {tunnels.length === 0 ? (
        <SidebarEmptyText text="No tunnels yet. Use the + above." />
      ) : (
        <Box component="ul" aria-label="Tunnels" sx={{ listStyle: 'none', m: 0, p: 0, px: 0.5 }}>
          {tunnels.map((t) => (
            <TunnelItem key={t.id} tunnel={t} active={t.id === activeTunnelId} onDelete={() => setDeleting(t)} />
          ))}
        </Box>
      )}
      <ConfirmDialog
        open={!!deleting}
        title="Delete tunnel"
        message={
          <>
            Delete <b>{deleting?.name}</b>?{deletingActive ? ' The live tunnel will be stopped and its public URL released.' : ''}
          </>
        }
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          if (deleting) {
            if (deletingActive) void useTunnelRuntimeStore.getState().stop(deleting.id);
            closeTunnelTabs(deleting.id);
            useTunnelStore.getState().removeTunnel(deleting.id);
          }
          setDeleting(null);
        }}
      />
    </>
  );
}

function TunnelItem({ tunnel, active, onDelete }: { tunnel: TunnelDefinition; active: boolean; onDelete: () => void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const status = useTunnelRuntimeStore((s) => s.statusByTunnelId[tunnel.id]);
  const running = isRunning(status);
  const commit = () => {
    const name = (renaming ?? '').trim();
    if (name && name !== tunnel.name) renameTunnel(tunnel.id, name);
    setRenaming(null);
  };
  return (
    <Box
      component="li"
      sx={{
        display: 'flex',
        alignItems: 'center',
        borderRadius: 'var(--radius-md)',
        backgroundColor: active ? 'var(--color-button)' : 'transparent',
        '&:hover, &:focus-within': { backgroundColor: 'var(--color-button)' },
        '&:hover .tunnel-actions, &:focus-within .tunnel-actions': { opacity: 1 },
      }}
    >
      {renaming !== null ? (
        <InputBase
          autoFocus
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
            if (e.key === 'Escape') setRenaming(null);
          }}
          inputProps={{ 'aria-label': 'Tunnel name' }}
          sx={{ flex: 1, px: 1, height: 30, fontSize: 'var(--text-md)' }}
        />
      ) : (
        <ButtonBase
          onClick={() => openTunnelTab(tunnel.id)}
          onDoubleClick={() => setRenaming(tunnel.name)}
          sx={{ flex: 1, minWidth: 0, justifyContent: 'flex-start', gap: 1, px: 1, height: 30, borderRadius: 'var(--radius-md)', '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)' } }}
        >
          <StatusDot status={status?.status} title={status?.status ?? 'stopped'} />
          <Box component="span" title={tunnel.name} sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 'var(--text-md)' }}>
            {tunnel.name}
          </Box>
          <Box component="span" sx={{ fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
            :{tunnel.localPort}
          </Box>
        </ButtonBase>
      )}
      <IconButton className="tunnel-actions" size="small" aria-label="Tunnel actions" onClick={(e) => setAnchor(e.currentTarget)} sx={{ opacity: anchor ? 1 : 0, mr: 0.5 }}>
        <MoreHorizontal size={15} />
      </IconButton>
      <Menu open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)} slotProps={{ list: { dense: true } }}>
        <MenuItem
          onClick={() => {
            setAnchor(null);
            const rt = useTunnelRuntimeStore.getState();
            if (running) void rt.stop(tunnel.id);
            else rt.start(tunnel.id).catch((err: unknown) => console.error('Failed to start tunnel:', err));
          }}
        >
          {running ? 'Stop' : 'Start'}
        </MenuItem>
        <MenuItem
          disabled={!(status?.status === 'online' && status.publicUrl)}
          onClick={() => {
            setAnchor(null);
            if (status?.publicUrl) void navigator.clipboard?.writeText(status.publicUrl).catch(() => {});
          }}
        >
          Copy URL
        </MenuItem>
        <MenuItem
          onClick={() => {
            setAnchor(null);
            setTimeout(() => setRenaming(tunnel.name), 0);
          }}
        >
          Rename
        </MenuItem>
        <MenuItem
          sx={{ color: 'var(--color-status-error)' }}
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
