import { useState } from 'react';
import { Box, Button, MenuItem, TextField, Typography } from '@mui/material';
import { Pencil, Plus, Trash2 } from 'lucide-react';
import { useInheritedAuth } from '../inheritedAuth';
import type { OAuth2TokenActions } from '../tokenActions';
import { useOAuth2Store } from '../useOAuth2Store';
import { OAuth2ProfileDialog } from './OAuth2ProfileDialog';
import { OAuth2TokenPanel } from './OAuth2TokenPanel';

// What the auth settings show under "OAuth 2.0": the profile choice with
// its editor, and the token panel of the chosen profile.

export function OAuth2ProfileSection(props: {
  profileId: string | null | undefined;
  onSelect: (id: string | null) => void;
  actions: OAuth2TokenActions;
  nodeId?: string | null;
  readOnly?: boolean;
}) {
  const profiles = useOAuth2Store((s) => s.profiles);
  const tokenSet = useOAuth2Store((s) => (props.profileId ? s.tokens[props.profileId] : undefined));
  const selected = profiles.find((p) => p.id === props.profileId);
  const [editing, setEditing] = useState<'new' | 'edit' | null>(null);
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <TextField
          select
          size="small"
          label="Profile"
          value={selected ? selected.id : ''}
          disabled={props.readOnly}
          onChange={(e) => props.onSelect(e.target.value || null)}
          sx={{ width: 320 }}
          slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
        >
          <MenuItem value="">Select profile</MenuItem>
          {profiles.map((p) => (
            <MenuItem key={p.id} value={p.id}>
              {p.name}
            </MenuItem>
          ))}
        </TextField>
        <Button size="small" startIcon={<Plus size={14} />} disabled={props.readOnly} onClick={() => setEditing('new')}>
          New profile
        </Button>
        <Button size="small" startIcon={<Pencil size={14} />} disabled={props.readOnly || !selected} onClick={() => setEditing('edit')}>
          Edit profile
        </Button>
        <Button
          size="small"
          color="error"
          startIcon={<Trash2 size={14} />}
          disabled={props.readOnly || !selected}
          onClick={() => selected && useOAuth2Store.getState().removeProfile(selected.id)}
        >
          Delete profile
        </Button>
      </Box>
      {selected ? (
        <OAuth2TokenPanel
          tokenSet={tokenSet}
          busy={props.actions.busy(selected.id)}
          error={props.actions.error(selected.id)}
          cancellable={props.actions.cancellable(selected.id)}
          onCancel={() => props.actions.cancel(selected.id)}
          onGetToken={() => void props.actions.getToken(selected.id)}
          onRefresh={() => void props.actions.refresh(selected.id)}
          onClear={() => useOAuth2Store.getState().clearTokenSet(selected.id)}
        />
      ) : profiles.length === 0 ? (
        <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>
          No OAuth 2.0 profiles in this workspace yet. Create one with “New profile”.
        </Typography>
      ) : null}
      <OAuth2ProfileDialog
        open={editing !== null}
        profile={editing === 'edit' ? selected : undefined}
        nodeId={props.nodeId}
        onClose={() => setEditing(null)}
        onSaved={(id) => props.onSelect(id)}
      />
    </Box>
  );
}

/** Under "inherit" when the inherited auth is a profile: its name and token panel. */
export function InheritedOAuth2Section(props: {
  profileId: string | null | undefined;
  actions: OAuth2TokenActions;
  /** The node that inherits; names where the profile comes from. */
  nodeId?: string | null;
}) {
  const inherited = useInheritedAuth(props.nodeId);
  const sourceName = (inherited.source as { name?: string } | null)?.name ?? null;
  const profile = useOAuth2Store((s) => s.profiles.find((p) => p.id === props.profileId));
  const tokenSet = useOAuth2Store((s) => (props.profileId ? s.tokens[props.profileId] : undefined));
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography sx={{ fontSize: 'var(--text-sm)' }}>
        OAuth 2.0 profile: <strong>{profile ? profile.name : 'Profile not found'}</strong>
        {sourceName ? <Box component="span" sx={{ color: 'var(--color-text-muted)' }}> (from {sourceName})</Box> : null}
      </Typography>
      {profile ? (
        <OAuth2TokenPanel
          tokenSet={tokenSet}
          busy={props.actions.busy(profile.id)}
          error={props.actions.error(profile.id)}
          cancellable={props.actions.cancellable(profile.id)}
          onCancel={() => props.actions.cancel(profile.id)}
          onGetToken={() => void props.actions.getToken(profile.id)}
          onRefresh={() => void props.actions.refresh(profile.id)}
          onClear={() => useOAuth2Store.getState().clearTokenSet(profile.id)}
        />
      ) : null}
    </Box>
  );
}
