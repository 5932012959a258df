import { useState } from 'react';
import { Button, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';
import { useAppAuthStore } from '../useAppAuthStore';
import { useSignOutDialogStore } from '../useAccountDialogs';
import { signOutAccount } from '../accountSwitch';
import { accountLabel } from '../model/labels';

/** Asks before one account and its local data leave this device. */
export function SignOutDialog() {
  const accountId = useSignOutDialogStore((s) => s.accountId);
  const close = useSignOutDialogStore((s) => s.close);
  const accounts = useAppAuthStore((s) => s.accounts);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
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
        {error && <Typography sx={{ color: 'error.main', mt: 1.5, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={done} disabled={busy}>
          Cancel
        </Button>
        <Button
          color="error"
          variant="contained"
          disabled={busy || !account}
          onClick={() => void signOut()}
          startIcon={busy ? <CircularProgress size={14} color="inherit" /> : undefined}
        >
          Sign out
        </Button>
      </DialogActions>
    </Dialog>
  );
}
