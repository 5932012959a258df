import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { ConfirmDialog } from '@/components/AppDialog';
import { SidebarList, SidebarListItem } from '@/components/SidebarList';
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
      <SidebarList
        title="Tunnels"
        label="Tunnels"
        plusLabel="New tunnel"
        onPlus={createTunnel}
        emptyText="No tunnels yet. Use the + above."
        items={tunnels}
        itemKey={(t) => t.id}
      >
        {(t) => <TunnelItem tunnel={t} active={t.id === activeTunnelId} onDelete={() => setDeleting(t)} />}
      </SidebarList>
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
  // Not the counters, which a running tunnel's statistics change every second.
  const status = useTunnelRuntimeStore(
    useShallow((s) => {
      const st = s.statusByTunnelId[tunnel.id];
      return st && { status: st.status, publicUrl: st.publicUrl };
    }),
  );
  const running = isRunning(status);
  return (
    <SidebarListItem
      name={tunnel.name}
      active={active}
      leading={<StatusDot status={status?.status} title={status?.status ?? 'stopped'} />}
      trailing={`:${tunnel.localPort}`}
      onOpen={() => openTunnelTab(tunnel.id)}
      onRename={(name) => renameTunnel(tunnel.id, name)}
      renameLabel="Tunnel name"
      actionsLabel="Tunnel actions"
      actions={[
        {
          label: running ? 'Stop' : 'Start',
          onSelect: () => {
            const rt = useTunnelRuntimeStore.getState();
            if (running) void rt.stop(tunnel.id);
            else rt.start(tunnel.id).catch((err: unknown) => console.error('Failed to start tunnel:', err));
          },
        },
        {
          label: 'Copy URL',
          disabled: !(status?.status === 'online' && status.publicUrl),
          onSelect: () => {
            if (status?.publicUrl) void navigator.clipboard?.writeText(status.publicUrl).catch(() => {});
          },
        },
        { label: 'Rename', rename: true },
        { label: 'Delete', danger: true, onSelect: onDelete },
      ]}
    />
  );
}
