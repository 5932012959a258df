import { useState } from 'react';
import { Box, Button, IconButton, InputBase, Menu, MenuItem, Tooltip, Typography } from '@mui/material';
import { Check, Layers, MoreHorizontal, Plus } from 'lucide-react';
import { ConfirmDialog } from '@/components/AppDialog';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore, type Environment } from '@/stores/useEnvironmentStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { showNotification } from '@/stores/useNotificationStore';
import { whenWorkspaceReady } from '@/stores/workspaceReady';
import {
  addEnvironment,
  downloadEnvironmentFile,
  duplicateEnvironment,
  exportEnvironment,
  removeEnvironment,
  updateEnvironment,
} from '../environmentService';

// The environments of the workspace in the sidebar: open one, make one
// active, rename, duplicate, export and delete.

const environmentTab = (id: string) =>
  useRequestTabsStore.getState().tabs.find((t) => t.kind === 'environment' && t.meta?.environmentId === id);

/** Focuses the environment's tab, or opens one, and shows the request view. */
export function openEnvironmentTab(id: string, name?: string) {
  const env = useEnvironmentStore.getState().environments.find((e) => e.id === id);
  const tabs = useRequestTabsStore.getState();
  const open = environmentTab(id);
  if (open) tabs.setActiveTab(open.id);
  else
    tabs.openTab({
      kind: 'environment',
      name: name ?? env?.name ?? 'Environment',
      meta: { environmentId: id, workspaceId: useWorkspaceStore.getState().activeWorkspaceId },
    });
  useUiStore.getState().setActiveView('request');
}

export async function createEnvironment(): Promise<void> {
  await whenWorkspaceReady();
  try {
    openEnvironmentTab(addEnvironment({ name: 'New Environment', variables: {} }));
  } catch (err) {
    showNotification(err instanceof Error ? err.message : String(err), 'error');
  }
}

const setActive = (id: string | null) => useEnvironmentStore.getState().setActiveEnvironment(id);

export function EnvironmentListEntry(props: {
  env: Environment;
  isActive: boolean;
  onOpen: (env: Environment) => void;
  onSetActive: (id: string | null) => void;
}) {
  const { env, isActive } = props;
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);

  const commitRename = () => {
    const text = (renaming ?? '').trim();
    setRenaming(null);
    if (!text || text === env.name) return;
    void updateEnvironment(env.id, { name: text }).catch(() => {});
    const tab = environmentTab(env.id);
    // Unsaved edits in the open editor stay marked as such.
    if (tab) useRequestTabsStore.getState().renameTabQuietly(tab.id, text);
  };

  return (
    <Box
      role="listitem"
      aria-label={env.name}
      data-active={isActive}
      onClick={() => renaming === null && props.onOpen(env)}
      onDoubleClick={() => setRenaming(env.name)}
      sx={{
        display: 'flex',
        alignItems: 'center',
        gap: 1,
        height: 30,
        pl: 1.5,
        pr: 0.5,
        cursor: 'pointer',
        fontSize: 'var(--text-sm)',
        '&:hover': { backgroundColor: 'var(--color-hover)' },
        '& .env-hover': { visibility: 'hidden' },
        '&:hover .env-hover, &:focus-within .env-hover': { visibility: 'visible' },
      }}
    >
      <Layers size={14} color="var(--color-text-muted)" style={{ flexShrink: 0 }} />
      {renaming !== null ? (
        <InputBase
          autoFocus
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onFocus={(e) => e.target.select()}
          onBlur={commitRename}
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
            if (e.key === 'Escape') setRenaming(null);
          }}
          inputProps={{ 'aria-label': 'Environment name' }}
          sx={{ flex: 1, fontSize: 'inherit', px: 0.5, border: '1px solid var(--color-primary)', borderRadius: 'var(--radius-sm, 4px)', height: 24 }}
        />
      ) : (
        <Tooltip title={env.name} enterDelay={600} placement="right">
          <Typography noWrap sx={{ flex: 1, minWidth: 0, fontSize: 'inherit' }}>
            {env.name}
          </Typography>
        </Tooltip>
      )}
      {isActive ? (
        <Check size={14} color="var(--color-status-success)" aria-label="Active environment" style={{ flexShrink: 0 }} />
      ) : (
        <Button
          className="env-hover"
          size="small"
          onClick={(e) => {
            e.stopPropagation();
            props.onSetActive(env.id);
          }}
          sx={{ fontSize: 'var(--text-xs)', textTransform: 'none', minWidth: 0, py: 0, px: 0.75, height: 22 }}
        >
          Set Active
        </Button>
      )}
      <IconButton
        className={menu ? undefined : 'env-hover'}
        size="small"
        aria-label="Environment actions"
        onClick={(e) => {
          e.stopPropagation();
          setMenu(e.currentTarget);
        }}
        sx={{ p: '3px' }}
      >
        <MoreHorizontal size={14} />
      </IconButton>
      <Menu
        open={!!menu}
        anchorEl={menu}
        onClose={() => setMenu(null)}
        onClick={(e) => e.stopPropagation()}
        slotProps={{ list: { dense: true }, paper: { sx: { minWidth: 160 } } }}
      >
        <MenuItem
          onClick={() => {
            setMenu(null);
            props.onSetActive(isActive ? null : env.id);
          }}
        >
          {isActive ? 'Deactivate' : 'Set active'}
        </MenuItem>
        <MenuItem
          onClick={() => {
            setMenu(null);
            setTimeout(() => setRenaming(env.name), 0);
          }}
        >
          Rename
        </MenuItem>
        <MenuItem
          onClick={() => {
            setMenu(null);
            const copy = duplicateEnvironment(env.id);
            const made = copy ? useEnvironmentStore.getState().environments.find((e) => e.id === copy) : undefined;
            if (made) props.onOpen(made);
          }}
        >
          Duplicate
        </MenuItem>
        <MenuItem
          onClick={() => {
            setMenu(null);
            const file = exportEnvironment(env.id);
            if (file) downloadEnvironmentFile(file);
          }}
        >
          Export
        </MenuItem>
        <MenuItem
          onClick={() => {
            setMenu(null);
            setDeleting(true);
          }}
          sx={{ color: 'var(--color-status-error)' }}
        >
          Delete
        </MenuItem>
      </Menu>
      <ConfirmDialog
        open={deleting}
        title="Delete environment"
        message={
          <>
            Delete <b>{env.name}</b> and all its variables?
            {isActive ? ' It is the active environment — requests will run with no environment.' : ''}
          </>
        }
        confirmLabel="Delete"
        onCancel={() => setDeleting(false)}
        onConfirm={() => {
          setDeleting(false);
          const tab = environmentTab(env.id);
          if (tab) useRequestTabsStore.getState().removeTab(tab.id);
          removeEnvironment(env.id);
        }}
      />
    </Box>
  );
}

export function EnvironmentList() {
  const envs = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, height: 36, borderBottom: '1px solid var(--color-border)' }}>
        <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)', fontWeight: 600 }}>Environments</Typography>
        <Tooltip title="New environment">
          <IconButton size="small" aria-label="New environment" onClick={() => void createEnvironment()}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      </Box>
      {envs.length === 0 ? (
        <Typography sx={{ p: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No environments yet. Use the + above.</Typography>
      ) : (
        <Box role="list" aria-label="Environments" sx={{ overflow: 'auto', py: 0.5 }}>
          {envs.map((e) => (
            <EnvironmentListEntry key={e.id} env={e} isActive={activeId === e.id} onOpen={(x) => openEnvironmentTab(x.id, x.name)} onSetActive={setActive} />
          ))}
        </Box>
      )}
    </Box>
  );
}
