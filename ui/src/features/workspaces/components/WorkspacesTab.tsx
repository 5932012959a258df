import { useEffect, useState } from 'react';
import { Box, Button, Chip, InputBase, Typography } from '@mui/material';
import { Globe, Search, User, Users } from 'lucide-react';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore, type Workspace } from '@/stores/useWorkspaceStore';
import { useHasAccounts } from '@/features/accounts';
import { loadTeamsFromServer, useTeamsStore } from '@/features/sync';
import { DeleteWorkspaceDialog, WorkspaceDialog } from './WorkspaceDialogs';
import { RequestSettingsDialog } from './RequestSettingsDialog';

const VISIBILITY = {
  personal: { label: 'Personal', Icon: User },
  team: { label: 'Team', Icon: Users },
  public: { label: 'Public', Icon: Globe },
} as const;

/** The Workspaces tab: every workspace of the account with its actions. */
export function WorkspacesTab() {
  const workspaces = useWorkspaceStore((s) => s.workspaces);
  const activeId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const teams = useTeamsStore((s) => s.teams);
  const signedIn = useHasAccounts();
  const createRequested = useUiStore((s) => s.workspacesCreateRequested);
  const [search, setSearch] = useState('');
  const [editing, setEditing] = useState<Workspace | null | undefined>(undefined);
  const [deleting, setDeleting] = useState<Workspace | null>(null);
  const [settingsOf, setSettingsOf] = useState<string | null>(null);

  useEffect(() => {
    if (signedIn) void loadTeamsFromServer().catch(() => []);
  }, [signedIn]);
  useEffect(() => {
    if (!createRequested) return;
    useUiStore.getState().clearWorkspacesCreateRequest();
    setEditing(null);
  }, [createRequested]);

  const q = search.trim().toLowerCase();
  const shown = workspaces.filter((w) => !q || w.name.toLowerCase().includes(q));
  const cols = '2fr 1fr 1.4fr 2fr 1fr auto';
  const cell = { px: 1, py: 1, fontSize: 'var(--text-sm)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;
  return (
    <Box sx={{ flex: 1, overflow: 'auto', p: 3 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, mb: 2 }}>
        <Typography variant="h6" sx={{ flex: 1 }}>
          Workspaces
        </Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, px: 1, py: 0.25, width: 260, border: '1px solid var(--color-control-border)', borderRadius: 1, bgcolor: 'var(--color-input-bg)' }}>
          <Search size={14} />
          <InputBase placeholder="Search workspaces..." value={search} onChange={(e) => setSearch(e.target.value)} sx={{ flex: 1, fontSize: 'var(--text-sm)' }} inputProps={{ 'aria-label': 'Search workspaces' }} />
        </Box>
        <Button variant="contained" size="small" onClick={() => setEditing(null)}>
          New workspace
        </Button>
      </Box>
      {shown.length === 0 ? (
        <Box sx={{ textAlign: 'center', py: 6 }}>
          <Typography sx={{ fontWeight: 600 }}>No workspaces</Typography>
          <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)' }}>{q ? 'No workspaces match your search.' : 'Create your first workspace to get started.'}</Typography>
        </Box>
      ) : (
        <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 1 }}>
          <Box sx={{ display: 'grid', gridTemplateColumns: cols, bgcolor: 'var(--color-surface-1)', color: 'text.secondary', '& > *': { ...cell, fontSize: 'var(--text-xs)', fontWeight: 600 } }}>
            <span>NAME</span>
            <span>VISIBILITY</span>
            <span>TEAM</span>
            <span>DESCRIPTION</span>
            <span>CREATED</span>
            <span />
          </Box>
          {shown.map((w) => {
            const vis = VISIBILITY[w.visibility ?? 'personal'];
            const team = w.visibility !== 'personal' && w.teamId ? teams.find((t) => t.id === w.teamId) : undefined;
            return (
              <Box key={w.id} sx={{ display: 'grid', gridTemplateColumns: cols, alignItems: 'center', borderTop: '1px solid var(--color-border)' }} data-testid="workspace-row">
                <Box sx={{ ...cell, fontWeight: 600, display: 'flex', alignItems: 'center', gap: 1 }}>
                  {w.name}
                  {w.id === activeId && <Chip size="small" label="Active" color="primary" variant="outlined" />}
                </Box>
                <Box sx={{ ...cell, display: 'flex', alignItems: 'center', gap: 0.75 }}>
                  <vis.Icon size={14} />
                  {vis.label}
                </Box>
                <Box sx={cell}>{team ? (team.organizationName ? `${team.organizationName} / ${team.name}` : team.name) : '\u2014'}</Box>
                <Box sx={{ ...cell, color: 'text.secondary' }}>{w.description || '\u2014'}</Box>
                <Box sx={cell}>{w.createdAt ? new Date(w.createdAt).toLocaleDateString() : '\u2014'}</Box>
                <Box sx={{ display: 'flex', gap: 0.5, px: 1 }}>
                  <Button size="small" disabled={w.id === activeId} onClick={() => useWorkspaceStore.getState().setActiveWorkspace(w.id)}>
                    Open
                  </Button>
                  <Button size="small" onClick={() => setEditing(w)}>
                    Edit
                  </Button>
                  <Button size="small" onClick={() => setSettingsOf(w.id)}>
                    Request settings…
                  </Button>
                  <Button size="small" color="error" onClick={() => setDeleting(w)}>
                    Delete
                  </Button>
                </Box>
              </Box>
            );
          })}
        </Box>
      )}
      <WorkspaceDialog open={editing !== undefined} workspace={editing ?? null} onClose={() => setEditing(undefined)} />
      <DeleteWorkspaceDialog workspace={deleting} count={workspaces.length} onClose={() => setDeleting(null)} />
      {settingsOf && <RequestSettingsDialog workspaceId={settingsOf} onClose={() => setSettingsOf(null)} />}
    </Box>
  );
}
