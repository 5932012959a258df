import { useEffect, useState, type ReactNode } from 'react';
import { Box, Button, Checkbox, FormControlLabel, MenuItem, TextField, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { VariableInput } from '@/components/variables/VariableInput';
import { newProfileForm } from '../model/mapping';
import { GRANT_TYPES, usesAuthorizationStep, usesTokenEndpoint, type OAuth2ProfileModel } from '../model/types';
import { authorizationMode, hasSignInWindow } from '../tokenFlows';
import { useOAuth2Store } from '../useOAuth2Store';
import { ExtraParamsEditor } from './ExtraParamsEditor';

// The editor of one OAuth 2.0 profile. The form is the dialog's own until
// Save; fields the chosen grant hides keep their values and are saved too.

type Form = Omit<OAuth2ProfileModel, 'id'> & { id?: string };

const blank = (s: string | undefined) => (s ?? '').trim() === '';

export function canSaveProfile(f: Form): boolean {
  if (blank(f.name) || blank(f.clientId)) return false;
  if (usesAuthorizationStep(f.grantType) && blank(f.authUrl)) return false;
  if (usesTokenEndpoint(f.grantType) && blank(f.tokenUrl)) return false;
  return true;
}

function Field(props: { label: string; hint?: string; children: ReactNode; wide?: boolean }) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, gridColumn: props.wide ? '1 / -1' : undefined, minWidth: 0 }}>
      <Typography component="label" sx={{ fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)' }}>
        {props.label}
        {props.hint ? <Box component="span" sx={{ textTransform: 'none', fontWeight: 400, ml: 1 }}>{props.hint}</Box> : null}
      </Typography>
      {props.children}
    </Box>
  );
}

function Section(props: { title: string; children: ReactNode }) {
  return (
    <Box component="section" aria-label={props.title} sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Typography component="h3" sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>
        {props.title}
      </Typography>
      <Box sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '12px 16px' }}>{props.children}</Box>
    </Box>
  );
}

export function OAuth2ProfileDialog(props: {
  open: boolean;
  profile?: OAuth2ProfileModel;
  onClose: () => void;
  onSaved?: (id: string) => void;
  /** The tree node whose variables the fields offer. */
  nodeId?: string | null;
}) {
  const { open, profile } = props;
  const [form, setForm] = useState<Form>(() => (profile ? { ...profile } : newProfileForm()));
  useEffect(() => {
    if (open) setForm(profile ? { ...profile } : newProfileForm());
  }, [open, profile]);

  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));
  const authStep = usesAuthorizationStep(form.grantType);
  const tokenStep = usesTokenEndpoint(form.grantType);
  const implicit = form.grantType === 'implicit';
  const mode = authorizationMode(form);

  const text = (label: string, key: keyof Form, extra: { placeholder?: string; hint?: string; wide?: boolean } = {}) => (
    <Field label={label} hint={extra.hint} wide={extra.wide}>
      <VariableInput
        bordered
        size="small"
        value={(form[key] as string | undefined) ?? ''}
        placeholder={extra.placeholder}
        onChange={(e) => set({ [key]: e.target.value } as Partial<Form>)}
        collectionId={props.nodeId ?? null}
        enableVariableSuggestions
        ariaLabel={label}
      />
    </Field>
  );
  const secret = (label: string, key: 'clientSecret' | 'password') => (
    <Field label={label}>
      <TextField size="small" type="password" autoComplete="off" value={form[key] ?? ''} onChange={(e) => set({ [key]: e.target.value })} slotProps={{ htmlInput: { 'aria-label': label } }} />
    </Field>
  );

  const save = () => {
    const store = useOAuth2Store.getState();
    if (profile) {
      store.updateProfile(profile.id, form);
      props.onSaved?.(profile.id);
    } else {
      const id = store.addProfile(form);
      props.onSaved?.(id);
    }
    props.onClose();
  };

  return (
    <AppDialog
      open={open}
      onClose={props.onClose}
      width="lg"
      title={profile ? 'Edit OAuth 2.0 profile' : 'New OAuth 2.0 profile'}
      footer={
        <>
          <Button onClick={props.onClose}>Cancel</Button>
          <Button variant="contained" disabled={!canSaveProfile(form)} onClick={save}>
            Save
          </Button>
        </>
      }
    >
      <Box sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 3fr) minmax(0, 2fr)', gap: 3 }} data-testid="oauth2-profile-editor">
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
          <Section title="General">
            {text('Name', 'name', { placeholder: 'My API' })}
            <Field label="Grant Type">
              <TextField select size="small" value={form.grantType} onChange={(e) => set({ grantType: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Grant Type' } }}>
                {GRANT_TYPES.map(([v, l]) => (
                  <MenuItem key={v} value={v}>
                    {l}
                  </MenuItem>
                ))}
              </TextField>
            </Field>
          </Section>
          <Section title="Endpoints">
            {authStep && text('Auth URL', 'authUrl', { placeholder: 'https://auth.example.com/oauth/authorize' })}
            {authStep && text('Redirect URI', 'redirectUri', { placeholder: 'brevane://oauth/callback' })}
            {tokenStep && text('Token URL', 'tokenUrl', { placeholder: 'https://auth.example.com/oauth/token' })}
            {tokenStep && text('Refresh URL', 'refreshTokenUrl', { hint: 'optional — defaults to Token URL' })}
            {authStep && (
              <Box sx={{ gridColumn: '1 / -1' }}>
                <FormControlLabel
                  control={<Checkbox size="small" checked={mode.forced ? mode.useBrowser : form.useBrowser} disabled={implicit || mode.forced} onChange={(e) => set({ useBrowser: e.target.checked })} />}
                  label={<Typography sx={{ fontSize: 'var(--text-sm)' }}>Authorize using system browser</Typography>}
                />
                {mode.forced && !implicit ? (
                  <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
                    In the browser version, sign-in always opens in the system browser; the in-app sign-in window needs the desktop app. Use a loopback redirect URI with a port, such as http://127.0.0.1:47831/callback.
                  </Typography>
                ) : implicit ? (
                  <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
                    The implicit grant signs in in the in-app window only{hasSignInWindow() ? '' : ', which needs the desktop app'}.
                  </Typography>
                ) : form.useBrowser ? (
                  <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
                    The redirect URI must be a loopback address with a port, such as http://127.0.0.1:47831/callback.
                  </Typography>
                ) : null}
              </Box>
            )}
          </Section>
          <Section title="Client">
            {text('Client ID', 'clientId')}
            {secret('Client Secret', 'clientSecret')}
            {text('Scope', 'scope', { hint: 'space-separated', placeholder: 'openid profile' })}
            {authStep && text('State', 'state', { hint: 'random if empty' })}
            {form.grantType === 'password' && text('Username', 'username')}
            {form.grantType === 'password' && secret('Password', 'password')}
            <Field label="Client Authentication">
              <TextField select size="small" value={form.clientAuth} onChange={(e) => set({ clientAuth: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Client Authentication' } }}>
                <MenuItem value="basic_header">Send as Basic Auth header</MenuItem>
                <MenuItem value="body">Send client credentials in body</MenuItem>
              </TextField>
            </Field>
            {text('Header Prefix', 'headerPrefix', { placeholder: 'Bearer' })}
            <Box sx={{ gridColumn: '1 / -1' }}>
              <FormControlLabel
                control={<Checkbox size="small" checked={!!form.shareSecrets} onChange={(e) => set({ shareSecrets: e.target.checked })} />}
                label={<Typography sx={{ fontSize: 'var(--text-sm)' }}>Share the client secret and password with the workspace</Typography>}
              />
              <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
                {form.shareSecrets
                  ? 'They travel with the profile to everyone who syncs this workspace.'
                  : 'They stay on this device, in the system keyring, and are not synced.'}
              </Typography>
            </Box>
          </Section>
        </Box>
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, borderLeft: '1px solid var(--color-border)', pl: 3 }}>
          <Box>
            <Typography component="h3" sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>
              Advanced
            </Typography>
            <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>Additional request parameters</Typography>
          </Box>
          {authStep && <ExtraParamsEditor label="AUTH REQUEST PARAMS" rows={form.authRequestParams} onChange={(rows) => set({ authRequestParams: rows })} />}
          {tokenStep && <ExtraParamsEditor label="TOKEN REQUEST PARAMS" rows={form.tokenRequestParams} onChange={(rows) => set({ tokenRequestParams: rows })} />}
          {!implicit && <ExtraParamsEditor label="REFRESH REQUEST PARAMS" rows={form.refreshRequestParams} onChange={(rows) => set({ refreshRequestParams: rows })} />}
        </Box>
      </Box>
    </AppDialog>
  );
}

