import { Box, MenuItem, TextField, Typography } from '@mui/material';
import { SecretField } from '@/components/variables/SecretField';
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

/** A labelled field of the auth: the variable-aware field of a request's auth, with the folder's collection as its scope. */
function AuthField(props: { label: string; nodeId: string; value: string; onChange: (v: string) => void; placeholder: string; secret?: boolean }) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
      <Typography component="span" sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>
        {props.label}
      </Typography>
      <SecretField secret={props.secret} ariaLabel={props.label} value={props.value} placeholder={props.placeholder} collectionId={props.nodeId} onChange={props.onChange} />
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
      {type === 'bearer' && <AuthField secret label="Token" nodeId={nodeId} placeholder="Bearer token" value={own.bearerToken ?? ''} onChange={(v) => update({ bearerToken: v })} />}
      {type === 'basic' && (
        <>
          <AuthField label="Username" nodeId={nodeId} placeholder="username" value={own.basicUsername ?? ''} onChange={(v) => update({ basicUsername: v })} />
          <AuthField secret label="Password" nodeId={nodeId} placeholder="password" value={own.basicPassword ?? ''} onChange={(v) => update({ basicPassword: v })} />
        </>
      )}
      {type === 'oauth2' && <OAuth2ProfileSection profileId={own.oauth2ProfileId} onSelect={(id) => update({ oauth2ProfileId: id })} actions={actions} nodeId={nodeId} />}
    </Box>
  );
}
