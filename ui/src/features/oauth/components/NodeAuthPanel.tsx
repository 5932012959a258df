import { useState } from 'react';
import { Box, Button, MenuItem, TextField, Typography } from '@mui/material';
import { Eye, EyeOff } from 'lucide-react';
import { useCollectionStore } from '@/features/collections';
import { useInheritedAuth } from '../inheritedAuth';
import type { AuthSettings } from '../model/types';
import { useOAuth2TokenActions } from '../tokenActions';
import { InheritedOAuth2Section, OAuth2ProfileSection } from './OAuth2AuthSection';

// The "Authorization" tab of a folder or collection: its own auth, which the
// requests below it inherit, or what it inherits itself.

const TYPES: [string, string][] = [
  ['inherit', 'Inherit from parent'],
  ['none', 'No Auth'],
  ['bearer', 'Bearer Token'],
  ['basic', 'Basic Auth'],
  ['oauth2', 'OAuth 2.0'],
];

function Secret(props: { label: string; value: string; onChange: (v: string) => void }) {
  const [shown, setShown] = useState(false);
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
      <TextField size="small" label={props.label} type={shown || props.value.includes('{{') ? 'text' : 'password'} value={props.value} onChange={(e) => props.onChange(e.target.value)} sx={{ width: 420 }} />
      <Button size="small" startIcon={shown ? <EyeOff size={14} /> : <Eye size={14} />} onClick={() => setShown((s) => !s)}>
        {shown ? 'Hide' : 'Show'}
      </Button>
    </Box>
  );
}

export function NodeAuthPanel({ nodeId }: { nodeId: string }) {
  const node = useCollectionStore((s) => s.nodes.find((n) => n.id === nodeId));
  const inherited = useInheritedAuth(nodeId);
  const hasParent = !!node?.parentId;
  const own: AuthSettings = { authType: hasParent ? 'inherit' : 'none', ...(node?.auth ?? {}) } as AuthSettings;
  const type = own.authType === 'inherit' && !hasParent ? 'none' : own.authType;
  const actions = useOAuth2TokenActions(nodeId, type === 'oauth2' ? own.oauth2ProfileId : null);
  if (!node) return null;
  const update = (patch: Partial<AuthSettings>) => useCollectionStore.getState().updateNode(nodeId, { auth: { ...own, ...patch } });
  const sourceName = (inherited.source as { name?: string } | null)?.name ?? null;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="node-auth-panel">
      <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>
        Requests inside this {node.parentId ? 'folder' : 'collection'} that inherit their auth use this.
      </Typography>
      <TextField select size="small" label="Type" value={type} onChange={(e) => update({ authType: e.target.value })} sx={{ width: 260 }}>
        {TYPES.filter(([v]) => v !== 'inherit' || hasParent).map(([v, l]) => (
          <MenuItem key={v} value={v}>
            {l}
          </MenuItem>
        ))}
      </TextField>
      {type === 'none' && <Typography sx={{ fontSize: 'var(--text-sm)' }}>Requests go out with no authorization header.</Typography>}
      {type === 'inherit' && (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          {inherited.auth.authType === 'oauth2' ? (
            <InheritedOAuth2Section profileId={inherited.auth.oauth2ProfileId} nodeId={nodeId} actions={actions} />
          ) : (
            <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>
              {inherited.auth.authType === 'none'
                ? 'Nothing to inherit: requests go out with no authorization header.'
                : `Inherits ${inherited.auth.authType === 'bearer' ? 'a bearer token' : 'Basic Auth'}${sourceName ? ` from ${sourceName}` : ''}.`}
            </Typography>
          )}
        </Box>
      )}
      {type === 'bearer' && <Secret label="Token" value={own.bearerToken ?? ''} onChange={(v) => update({ bearerToken: v })} />}
      {type === 'basic' && (
        <>
          <TextField size="small" label="Username" value={own.basicUsername ?? ''} onChange={(e) => update({ basicUsername: e.target.value })} sx={{ width: 420 }} />
          <Secret label="Password" value={own.basicPassword ?? ''} onChange={(v) => update({ basicPassword: v })} />
        </>
      )}
      {type === 'oauth2' && <OAuth2ProfileSection profileId={own.oauth2ProfileId} onSelect={(id) => update({ oauth2ProfileId: id })} actions={actions} nodeId={nodeId} />}
    </Box>
  );
}
