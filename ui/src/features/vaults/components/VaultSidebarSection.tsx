import { useState } from 'react';
import { Cloud, KeyRound } from 'lucide-react';
import { ConfirmDialog } from '@/components/AppDialog';
import { SidebarList, SidebarListItem } from '@/components/SidebarList';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { VaultMeta } from '../api';
import { closeVaultTabs, openVaultTab, useVaultDialogs } from '../useVaultDialogs';
import { useVaultStore } from '../useVaultStore';

/** The sidebar's vault list with its create, edit and delete actions. */
export function VaultSidebarSection() {
  const vaults = useVaultStore((s) => s.vaults);
  const openCreate = useVaultDialogs((s) => s.openCreate);
  const openEdit = useVaultDialogs((s) => s.openEdit);
  const activeVaultId = useRequestTabsStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t?.kind === 'vault' && typeof t.meta?.vaultId === 'string' ? t.meta.vaultId : null;
  });
  const [deleting, setDeleting] = useState<VaultMeta | null>(null);
  return (
    <>
      <SidebarList
        title="Vaults"
        label="Vaults"
        plusLabel="New vault"
        onPlus={openCreate}
        emptyText="No vaults yet. Use the + above."
        items={vaults}
        itemKey={(v) => v.id}
      >
        {(v) => {
          const Icon = v.kind === 'local' ? KeyRound : Cloud;
          return (
            <SidebarListItem
              name={v.name}
              active={v.id === activeVaultId}
              leading={<Icon size={15} color="var(--color-text-muted)" />}
              onOpen={() => openVaultTab(v.id)}
              actionsLabel="Vault actions"
              actions={[
                { label: 'Edit', onSelect: () => openEdit(v) },
                { label: 'Delete', danger: true, onSelect: () => setDeleting(v) },
              ]}
            />
          );
        }}
      </SidebarList>
      <ConfirmDialog
        open={!!deleting}
        title="Delete vault"
        message={
          <>
            Delete <b>{deleting?.name}</b>? Its stored secrets are removed with it. This cannot be undone.
          </>
        }
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          if (deleting) {
            closeVaultTabs(deleting.id);
            useVaultStore.getState().deleteVault(deleting.id);
          }
          setDeleting(null);
        }}
      />
    </>
  );
}
