import { useState } from 'react';
import { Box, ButtonBase, IconButton, Menu, MenuItem, Tooltip, Typography } from '@mui/material';
import { Cloud, KeyRound, MoreHorizontal, Plus } from 'lucide-react';
import { ConfirmDialog } from '@/components/AppDialog';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { VaultMeta } from '../api';
import { closeVaultTabs, openVaultTab, useVaultDialogs } from '../useVaultDialogs';
import { useVaultStore } from '../useVaultStore';

const sectionTitle = { flex: 1, fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)' } as const;

/** The sidebar's vault list with its create, edit and delete actions. */
export function VaultSidebarSection() {
  const vaults = useVaultStore((s) => s.vaults);
  const openCreate = useVaultDialogs((s) => s.openCreate);
  const activeVaultId = useRequestTabsStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t?.kind === 'vault' && typeof t.meta?.vaultId === 'string' ? t.meta.vaultId : null;
  });
  const [deleting, setDeleting] = useState<VaultMeta | null>(null);
  return (
    <>
      <Box sx={{ height: 36, display: 'flex', alignItems: 'center', px: 1.5, gap: 1, flexShrink: 0 }}>
        <Typography sx={sectionTitle}>Vaults</Typography>
        <Tooltip title="New vault">
          <IconButton size="small" aria-label="New vault" onClick={openCreate}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      </Box>
      {vaults.length === 0 ? (
        <Typography sx={{ px: 1.5, py: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No vaults yet. Use the + above.</Typography>
      ) : (
        <Box component="ul" aria-label="Vaults" sx={{ listStyle: 'none', m: 0, p: 0, px: 0.5 }}>
          {vaults.map((v) => (
            <VaultItem key={v.id} vault={v} active={v.id === activeVaultId} onDelete={() => setDeleting(v)} />
          ))}
        </Box>
      )}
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

function VaultItem({ vault, active, onDelete }: { vault: VaultMeta; active: boolean; onDelete: () => void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const openEdit = useVaultDialogs((s) => s.openEdit);
  const Icon = vault.kind === 'local' ? KeyRound : Cloud;
  return (
    <Box
      component="li"
      sx={{
        display: 'flex',
        alignItems: 'center',
        borderRadius: 'var(--radius-md)',
        backgroundColor: active ? 'var(--color-button)' : 'transparent',
        '&:hover, &:focus-within': { backgroundColor: 'var(--color-button)' },
        '&:hover .vault-actions, &:focus-within .vault-actions': { opacity: 1 },
      }}
    >
      <ButtonBase
        onClick={() => openVaultTab(vault.id)}
        title={vault.name}
        sx={{ flex: 1, minWidth: 0, justifyContent: 'flex-start', gap: 1, px: 1, height: 30, borderRadius: 'var(--radius-md)', '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)' } }}
      >
        <Icon size={15} color="var(--color-text-muted)" />
        <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 'var(--text-md)' }}>
          {vault.name}
        </Box>
      </ButtonBase>
      <IconButton
        className="vault-actions"
        size="small"
        aria-label="Vault actions"
        onClick={(e) => setAnchor(e.currentTarget)}
        sx={{ opacity: anchor ? 1 : 0, mr: 0.5 }}
      >
        <MoreHorizontal size={15} />
      </IconButton>
      <Menu open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)} slotProps={{ list: { dense: true } }}>
        <MenuItem
          onClick={() => {
            setAnchor(null);
            openEdit(vault);
          }}
        >
          Edit
        </MenuItem>
        <MenuItem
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
