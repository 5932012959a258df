import { useEffect, useRef, useState } from 'react';
import { Button, CircularProgress, Stack, TextField, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useCompanySsoDialogStore } from '../useAccountDialogs';
import { setPendingServerBaseUrl, useAppAuthStore } from '../useAppAuthStore';
import { openExternalUrl } from '../signInService';
import { discoverServer, loginWithLdap, NoDiscoveryError, startOidcLogin, type DiscoveryAuth } from '../companySignIn';

type Step =
  | { kind: 'server' }
  | { kind: 'oidc' | 'ldap'; server: string; auth: DiscoveryAuth; instanceName?: string }
  | { kind: 'external'; server: string };

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Adds an account on a company's own team server, by the sign-in that server announces. */
export function CompanySignInDialog() {
  const open = useCompanySsoDialogStore((s) => s.open);
  const prefill = useCompanySsoDialogStore((s) => s.prefillServer);
  const openCount = useCompanySsoDialogStore((s) => s.openCount);
  const closeDialog = useCompanySsoDialogStore((s) => s.closeDialog);
  const [step, setStep] = useState<Step>({ kind: 'server' });
  const [address, setAddress] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Answers of a discovery that the user has since left behind are dropped.
  const run = useRef(0);

  const discover = async (text: string) => {
    const mine = ++run.current;
    setError(null);
    if (!text.trim()) {
      setError('Enter a server address');
      return;
    }
    setBusy(true);
    try {
      const { serverBaseUrl, discovery } = await discoverServer(text);
      if (mine !== run.current) return;
      const auth = discovery.auth ?? {};
      const instanceName = typeof discovery.instance_name === 'string' ? discovery.instance_name : undefined;
      if (auth.mode === 'oidc' || auth.mode === 'ldap') setStep({ kind: auth.mode, server: serverBaseUrl, auth, instanceName });
      else setStep({ kind: 'external', server: serverBaseUrl });
    } catch (err) {
      if (mine !== run.current) return;
      // A server without a discovery document has no sign-in of its own: offer the standard one for it.
      if (err instanceof NoDiscoveryError) setStep({ kind: 'external', server: err.serverBaseUrl });
      else setError(message(err));
    } finally {
      if (mine === run.current) setBusy(false);
    }
  };

  useEffect(() => {
    if (!open) return;
    run.current++;
    setStep({ kind: 'server' });
    setAddress(prefill ?? '');
    setUsername('');
    setPassword('');
    setBusy(false);
    setError(null);
    if (prefill) void discover(prefill);
    // A new opening (or prefill) starts over.
  }, [open, prefill, openCount]);

  const back = () => {
    run.current++;
    setError(null);
    setStep({ kind: 'server' });
  };

  const continueOidc = async () => {
    if (step.kind !== 'oidc') return;
    setError(null);
    setBusy(true);
    try {
      await startOidcLogin(step.server, step.auth, step.instanceName);
      closeDialog();
    } catch (err) {
      setError(message(err));
    } finally {
      setBusy(false);
    }
  };

  const signInLdap = async () => {
    if (step.kind !== 'ldap' || busy) return;
    if (!username.trim() || !password) {
      setError('Enter your username and password.');
      return;
    }
    setError(null);
    setBusy(true);
    try {
      await loginWithLdap(step.server, username.trim(), password, step.auth, step.instanceName);
      closeDialog();
    } catch (err) {
      setError(message(err));
    } finally {
      setBusy(false);
    }
  };

  const continueExternal = async () => {
    if (step.kind !== 'external') return;
    setError(null);
    try {
      setPendingServerBaseUrl(step.server);
      const url = await useAppAuthStore.getState().getAuthUrl();
      await openExternalUrl(url);
      closeDialog();
    } catch (err) {
      setError(message(err));
    }
  };

  const spinner = busy ? <CircularProgress size={14} color="inherit" /> : undefined;
  const provider = step.kind === 'oidc' ? step.auth.provider_name || 'your identity provider' : '';

  let body: React.ReactNode;
  let footer: React.ReactNode;
  if (step.kind === 'server') {
    body = (
      <>
        <TextField
          label="Company server"
          size="small"
          fullWidth
          autoFocus
          disabled={busy}
          placeholder="brevane.example.com"
          value={address}
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !busy) void discover(address);
          }}
        />
        <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)' }}>
          The address of your organization&apos;s self-hosted Brevane server.
        </Typography>
      </>
    );
    footer = (
      <>
        <Button variant="outlined" disabled={busy} onClick={closeDialog}>
          Cancel
        </Button>
        <Button variant="contained" disabled={busy || !address.trim()} startIcon={spinner} onClick={() => void discover(address)}>
          Continue
        </Button>
      </>
    );
  } else if (step.kind === 'oidc') {
    body = (
      <Typography>
        This server signs in through <b>{provider}</b>. You&apos;ll be taken to your browser to continue.
      </Typography>
    );
    footer = (
      <>
        <Button variant="outlined" disabled={busy} onClick={back}>
          Back
        </Button>
        <Button variant="contained" disabled={busy} startIcon={spinner} onClick={() => void continueOidc()}>
          Continue with {provider}
        </Button>
      </>
    );
  } else if (step.kind === 'ldap') {
    body = (
      <>
        <TextField
          label="Username"
          size="small"
          fullWidth
          autoFocus
          disabled={busy}
          placeholder="jane.doe or jane@example.com"
          autoComplete="username"
          value={username}
          onChange={(e) => setUsername(e.target.value)}
        />
        <TextField
          label="Password"
          type="password"
          size="small"
          fullWidth
          disabled={busy}
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void signInLdap();
          }}
        />
      </>
    );
    footer = (
      <>
        <Button variant="outlined" disabled={busy} onClick={back}>
          Back
        </Button>
        <Button variant="contained" disabled={busy} startIcon={spinner} onClick={() => void signInLdap()}>
          Sign in
        </Button>
      </>
    );
  } else {
    body = <Typography>This server uses standard sign-in.</Typography>;
    footer = (
      <>
        <Button variant="outlined" onClick={back}>
          Back
        </Button>
        <Button variant="contained" onClick={() => void continueExternal()}>
          Continue
        </Button>
      </>
    );
  }

  return (
    <AppDialog open={open} onClose={closeDialog} title="Sign in with company SSO" width="sm" disableClose={busy} footer={footer}>
      <Stack spacing={1.5} sx={{ pt: 0.5 }}>
        {body}
        {error && (
          <Typography role="alert" sx={{ color: 'error.main', fontSize: 'var(--text-sm)' }}>
            {error}
          </Typography>
        )}
      </Stack>
    </AppDialog>
  );
}
