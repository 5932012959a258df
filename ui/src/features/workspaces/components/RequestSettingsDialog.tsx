import { useEffect, useState } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, List, ListItemButton, ListItemText, Tooltip, Typography } from '@mui/material';
import { resolveSettings, settingsFor } from '@/services/send';
import { SettingsFields } from '@/components/settings/SettingsFields';
import { listKindsWithSettings } from '@/stores/tabKinds/registry';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { updateWorkspaceSettings } from '../workspaceActions';

// The workspace's own request settings per request kind: the last level
// before each setting's default, which every collection, folder and request
// of the workspace inherits unless it sets the value itself.

const countOwn = (own: Record<string, unknown> | undefined) => Object.values(own ?? {}).filter((v) => v !== null && v !== undefined).length;

export function RequestSettingsDialog({ workspaceId, onClose }: { workspaceId: string | null; onClose: () => void }) {
  const workspace = useWorkspaceStore((s) => s.workspaces.find((w) => w.id === workspaceId));
  const kinds = listKindsWithSettings();
  const [kind, setKind] = useState(kinds[0]?.kind ?? 'http');
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (workspaceId) setError(null);
  }, [workspaceId]);
  if (!workspace) return null;
  const selected = kinds.find((k) => k.kind === kind) ?? kinds[0];
  // Above the workspace there are only the defaults.
  const inherited = resolveSettings(kind, { getNode: () => undefined, workspace: null });
  const change = (own: Record<string, unknown> | undefined) => {
    const next = { ...(workspace.settings ?? {}) };
    if (own) next[kind] = own;
    else delete next[kind];
    setError(null);
    updateWorkspaceSettings(workspace.id, next).catch((err) => setError(err instanceof Error ? err.message : String(err)));
  };
  return (
    <Dialog open onClose={onClose} maxWidth="md" fullWidth aria-labelledby="workspace-request-settings-title">
      <DialogTitle id="workspace-request-settings-title">{`Request settings \u2014 ${workspace.name}`}</DialogTitle>
      <DialogContent dividers sx={{ p: 0, display: 'flex', height: 'min(520px, 70vh)' }}>
        <Box component="nav" aria-label="Request types" sx={{ width: 200, flexShrink: 0, borderRight: '1px solid var(--color-border)', overflow: 'auto' }}>
          <Typography sx={{ px: 2, pt: 1.5, pb: 0.5, fontSize: 'var(--text-xs)', fontWeight: 600, color: 'text.secondary' }}>Request types</Typography>
          <List dense disablePadding>
            {kinds.map((k) => {
              const n = countOwn(workspace.settings?.[k.kind]);
              return (
                <ListItemButton key={k.kind} selected={k.kind === kind} onClick={() => setKind(k.kind)}>
                  <ListItemText primary={k.label} slotProps={{ primary: { sx: { fontSize: 'var(--text-sm)' } } }} />
                  {n > 0 && (
                    <Tooltip title={`${n} setting${n === 1 ? '' : 's'} set here`}>
                      <Box component="span" aria-label={`${n} setting${n === 1 ? '' : 's'} set here`} sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: 'var(--color-accent)', flexShrink: 0 }} />
                    </Tooltip>
                  )}
                </ListItemButton>
              );
            })}
          </List>
        </Box>
        <Box sx={{ flex: 1, minWidth: 0, overflow: 'auto', p: 2, display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="workspace-request-settings">
          <Box>
            <Typography sx={{ fontWeight: 600 }}>{selected?.label}</Typography>
            <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
              Defaults for every request of this type in the workspace. Collections, folders and requests can override them.
            </Typography>
            {error && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-status-error)' }}>{error}</Typography>}
          </Box>
          <SettingsFields key={kind} fields={settingsFor(kind)} own={workspace.settings?.[kind]} inherited={inherited} onChange={change} />
        </Box>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}
