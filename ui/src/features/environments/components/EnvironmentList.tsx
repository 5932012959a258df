import { Box, ButtonBase, IconButton, Tooltip, Typography } from '@mui/material';
import { Check, Layers, Plus } from 'lucide-react';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useUiStore } from '@/stores/useUiStore';
import { showNotification } from '@/stores/useNotificationStore';
import { addEnvironment } from '../environmentService';

// The environments of the workspace in the sidebar: open one, make one active, add one.

export function openEnvironmentTab(id: string) {
  const env = useEnvironmentStore.getState().environments.find((e) => e.id === id);
  const tabs = useRequestTabsStore.getState();
  const open = tabs.tabs.find((t) => t.kind === 'environment' && t.meta?.environmentId === id);
  if (open) tabs.setActiveTab(open.id);
  else tabs.openTab({ kind: 'environment', name: env?.name ?? 'Environment', meta: { environmentId: id, workspaceId: env?.workspaceId } });
  useUiStore.getState().setActiveView('request');
}

export function createEnvironment() {
  try {
    openEnvironmentTab(addEnvironment({ name: 'New Environment', variables: {} }));
  } catch (err) {
    showNotification(err instanceof Error ? err.message : String(err), 'error');
  }
}

export function EnvironmentList() {
  const envs = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, height: 36, borderBottom: '1px solid var(--color-border)' }}>
        <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)', fontWeight: 600 }}>Environments</Typography>
        <Tooltip title="New environment">
          <IconButton size="small" aria-label="New environment" onClick={createEnvironment}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      </Box>
      {envs.length === 0 ? (
        <Typography sx={{ p: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No environments yet. Use the + above.</Typography>
      ) : (
        <Box role="list" sx={{ overflow: 'auto' }}>
          {envs.map((e) => (
            <Box key={e.id} role="listitem" sx={{ display: 'flex', alignItems: 'center', '&:hover': { backgroundColor: 'var(--color-hover)' } }}>
              <ButtonBase
                onClick={() => openEnvironmentTab(e.id)}
                sx={{ flex: 1, justifyContent: 'flex-start', gap: 1, px: 1.5, height: 30, fontSize: 'var(--text-sm)' }}
              >
                <Layers size={14} color="var(--color-text-muted)" />
                <Typography noWrap sx={{ fontSize: 'inherit' }}>{e.name}</Typography>
              </ButtonBase>
              <Tooltip title={activeId === e.id ? 'Active environment (click for none)' : 'Make active'}>
                <IconButton
                  size="small"
                  aria-label={activeId === e.id ? `Deactivate ${e.name}` : `Activate ${e.name}`}
                  onClick={() => useEnvironmentStore.getState().setActiveEnvironment(activeId === e.id ? null : e.id)}
                  sx={{ mr: 0.5, color: activeId === e.id ? 'var(--color-status-success)' : 'var(--color-text-muted)' }}
                >
                  <Check size={14} />
                </IconButton>
              </Tooltip>
            </Box>
          ))}
        </Box>
      )}
    </Box>
  );
}
