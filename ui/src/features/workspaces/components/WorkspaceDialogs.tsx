import { useEffect, useState } from 'react';
import { Alert, Button, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Radio, RadioGroup, TextField, Typography } from '@mui/material';
import type { Workspace } from '@/stores/useWorkspaceStore';
import { useHasAccounts } from '@/features/accounts';
import { ConfirmDialog, createWorkspace, loadTeamsFromServer, teamLabel, useTeamsStore } from '@/features/sync';
import { deleteWorkspaceAndTabs, saveWorkspaceEdit } from '../workspaceActions';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Create (no workspace given) or edit a workspace. */
export function WorkspaceDialog({ open, workspace, onClose }: { open: boolean; workspace: Workspace | null; onClose: () => void }) {
  const signedIn = useHasAccounts();
  const teams = useTeamsStore((s) => s.teams);
  const editing = workspace !== null;
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [owner, setOwner] = useState<'personal' | 'team'>('personal');
  const [isPublic, setPublic] = useState(false);
  const [teamId, setTeamId] = useState('');
  const [loadingTeams, setLoadingTeams] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [linkFailure, setLinkFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setName(workspace?.name ?? '');
    setDescription(workspace?.description ?? '');
    setOwner(workspace?.teamId ? 'team' : 'personal');
    setPublic(workspace?.visibility === 'public');
    setTeamId(workspace?.teamId ?? '');
    setError(null);
    setLinkFailure(null);
    if (signedIn) {
      setLoadingTeams(true);
      void loadTeamsFromServer()
        .catch(() => [])
        .finally(() => setLoadingTeams(false));
    }
  }, [open, workspace, signedIn]);

  const canSubmit = name.trim() !== '' && (signedIn || editing) && (owner !== 'team' || teamId !== '' || editing) && !busy;
  const submit = async () => {
    if (!canSubmit) return;
    setBusy(true);
    setError(null);
    try {
      if (editing) {
        await saveWorkspaceEdit(workspace.id, { name, description, isPublic });
        onClose();
      } else {
        try {
          await createWorkspace({ name: name.trim(), description: description.trim() || null, ownerKind: owner, teamId: owner === 'team' ? teamId : null, isPublic });
          onClose();
        } catch (err) {
          // The local workspace exists by now unless the request itself was refused.
          if (err instanceof Error && (err.message === 'Sign in to create a workspace.' || err.name === 'MissingTeamError')) throw err;
          setLinkFailure(errorText(err));
        }
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const teamName = (id: string) => teamLabel(teams.find((t) => t.id === id), id);

  return (
    <Dialog open={open} onClose={() => !busy && onClose()} maxWidth="sm" fullWidth>
      <DialogTitle>{editing ? 'Edit workspace' : 'Create workspace'}</DialogTitle>
      <DialogContent>
        {linkFailure ? (
          <Alert severity="warning">
            Workspace created locally, but couldn&apos;t be linked to the server: {linkFailure}. It will link automatically next time you&apos;re signed in and online.
          </Alert>
        ) : (
          <>
            <TextField autoFocus fullWidth margin="dense" label="Name" required value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void submit()} />
            {!editing && !signedIn && <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>Sign in to create a workspace.</Typography>}
            {editing ? (
              <TextField fullWidth margin="dense" label="Owner" value={workspace.teamId ? teamName(workspace.teamId) : 'Personal'} helperText="Owner can't be changed after creation." slotProps={{ htmlInput: { readOnly: true } }} />
            ) : (
              <TextField select fullWidth margin="dense" label="Owner" value={owner} onChange={(e) => setOwner(e.target.value as 'personal' | 'team')} helperText="Who this workspace belongs to.">
                <MenuItem value="personal">Personal</MenuItem>
                <MenuItem value="team">Team</MenuItem>
              </TextField>
            )}
            {owner === 'team' &&
              (editing ? (
                <TextField fullWidth margin="dense" label="Team" value={workspace.teamId ? teamName(workspace.teamId) : '\u2014'} slotProps={{ htmlInput: { readOnly: true } }} />
              ) : (
                <TextField
                  select
                  fullWidth
                  margin="dense"
                  label="Team"
                  value={teamId}
                  onChange={(e) => setTeamId(e.target.value)}
                  helperText={!loadingTeams && teams.length === 0 ? 'You\u2019re not a member of any team' : undefined}
                  slotProps={{ select: { displayEmpty: true } }}
                >
                  <MenuItem value="">{loadingTeams ? 'Loading teams\u2026' : teams.length === 0 ? 'You\u2019re not a member of any team' : 'Select a team'}</MenuItem>
                  {teams.map((t) => (
                    <MenuItem key={t.id} value={t.id}>
                      {teamLabel(t)}
                    </MenuItem>
                  ))}
                </TextField>
              ))}
            <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary', mt: 1.5 }}>Visibility</Typography>
            <RadioGroup value={isPublic ? 'public' : 'private'} onChange={(e) => setPublic(e.target.value === 'public')}>
              <FormControlLabel value="private" control={<Radio size="small" />} label={<span>Private <Typography component="span" sx={{ color: 'text.secondary', fontSize: 'var(--text-xs)' }}>— Only visible to the owner.</Typography></span>} />
              <FormControlLabel value="public" control={<Radio size="small" />} label={<span>Public <Typography component="span" sx={{ color: 'text.secondary', fontSize: 'var(--text-xs)' }}>— Anyone with a link can view it.</Typography></span>} />
            </RadioGroup>
            <TextField fullWidth margin="dense" label="Description" multiline minRows={3} maxRows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
            {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
          </>
        )}
      </DialogContent>
      <DialogActions>
        {linkFailure ? (
          <Button onClick={onClose}>Close</Button>
        ) : (
          <>
            <Button onClick={onClose} disabled={busy}>
              Cancel
            </Button>
            <Button variant="contained" disabled={!canSubmit} onClick={() => void submit()}>
              {editing ? 'Save' : 'Create'}
            </Button>
          </>
        )}
      </DialogActions>
    </Dialog>
  );
}

export function DeleteWorkspaceDialog({ workspace, count, onClose }: { workspace: Workspace | null; count: number; onClose: () => void }) {
  return (
    <ConfirmDialog
      open={workspace !== null}
      title="Delete workspace"
      text={`Delete ${workspace?.name ?? ''}? Its collections, environments, OAuth2 profiles, and request history are deleted with it. This cannot be undone.`}
      note={count <= 1 ? 'You can\u2019t delete your last remaining workspace \u2014 the app always needs at least one.' : undefined}
      disabled={count <= 1}
      confirm="Delete"
      onClose={onClose}
      onConfirm={() => deleteWorkspaceAndTabs(workspace!.id)}
    />
  );
}
