import { useEffect, useState } from 'react';
import { Button, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';
import { useAppAuthStore } from '../useAppAuthStore';
import { useSignOutDialogStore } from '../useAccountDialogs';
import { signOutAccount } from '../accountSwitch';
import { accountLabel } from '../model/labels';
import { countUnpushedChanges } from '../unpushedChanges';

type Unpushed = { state: 'counting' } | { state: 'known'; count: number } | { state: 'unknown' };

function unpushedText(u: Unpushed): string | null {
  if (u.state === 'counting') return 'Checking for changes not yet pushed to the server…';
  if (u.state === 'unknown') return 'Changes not yet pushed to the server could not be counted; any there are will be lost.';
  if (u.count === 0) return null;
  return u.count === 1
    ? '1 change has not been pushed to the server yet and will be lost.'
    : `${u.count} changes have not been pushed to the server yet and will be lost.`;
}

/** Asks before one account and its local data leave this device. */
export function SignOutDialog() {
  const accountId = useSignOutDialogStore((s) => s.accountId);
  const close = useSignOutDialogStore((s) => s.close);
  const accounts = useAppAuthStore((s) => s.accounts);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [unpushed, setUnpushed] = useState<Unpushed>({ state: 'counting' });

  useEffect(() => {
    if (accountId === null) return;
    let gone = false;
    setUnpushed({ state: 'counting' });
    countUnpushedChanges(accountId).then(
      (count) => !gone && setUnpushed({ state: 'known', count }),
      () => !gone && setUnpushed({ state: 'unknown' }),
    );
    return () => {
      gone = true;
    };
  }, [accountId]);
  const warning = unpushedText(unpushed);
  const index = accounts.findIndex((a) => a.id === accountId);
  const account = index >= 0 ? accounts[index] : null;

  const done = () => {
    if (busy) return;
    setError(null);
    close();
  };
  const signOut = async () => {
    if (!accountId || busy) return;
    setError(null);
    setBusy(true);
    try {
      await signOutAccount(accountId);
      close();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={accountId !== null} onClose={done} maxWidth="xs" fullWidth>
      <DialogTitle>Sign out</DialogTitle>
      <DialogContent>
        {account && (
          <Typography sx={{ color: 'text.secondary' }}>
            Sign out of <b>{accountLabel(account, index)}</b>? Its local data on this device (workspaces, vaults, history,
            and other cached data) is deleted. Data already synced to the server is unaffected — signing back in
            re-downloads it.
          </Typography>
        )}
        {warning && (
          <Typography
            data-testid="sign-out-unpushed"
            sx={{ mt: 1.5, fontSize: 'var(--text-sm)', color: unpushed.state === 'counting' ? 'text.secondary' : 'warning.main' }}
          >
            {warning}
          </Typography>
        )}
        {error && <Typography sx={{ color: 'error.main', mt: 1.5, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={done} disabled={busy}>
          Cancel
        </Button>
        <Button
          color="error"
          variant="contained"
          disabled={busy || !account || unpushed.state === 'counting'}
          onClick={() => void signOut()}
          startIcon={busy ? <CircularProgress size={14} color="inherit" /> : undefined}
        >
          Sign out
        </Button>
      </DialogActions>
    </Dialog>
  );
}
