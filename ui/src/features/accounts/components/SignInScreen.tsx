import { useState } from 'react';
import { Box, Button, CircularProgress, List, ListItemAvatar, ListItemButton, ListItemText, Paper, Typography } from '@mui/material';
import { useAppAuthStore } from '../useAppAuthStore';
import { useCompanySsoDialogStore } from '../useAccountDialogs';
import { startStandardSignIn } from '../signInService';
import { accountLabel } from '../model/labels';
import { AccountAvatar } from './AccountAvatar';

/** Covers the window while no account is active or the active one must sign in again. */
export function SignInScreen() {
  const accounts = useAppAuthStore((s) => s.accounts);
  const activeAccountId = useAppAuthStore((s) => s.activeAccountId);
  const setActiveAccount = useAppAuthStore((s) => s.setActiveAccount);
  const openCompanyDialog = useCompanySsoDialogStore((s) => s.openDialog);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const active = accounts.find((a) => a.id === activeAccountId) ?? null;
  const expired = Boolean(active?.needsReauth);

  const signIn = async () => {
    setError(null);
    setWaiting(true);
    try {
      await startStandardSignIn();
    } catch {
      setWaiting(false);
      setError("Couldn't open the browser. Try again.");
    }
  };

  let body: React.ReactNode;
  if (accounts.length > 0 && activeAccountId === null) {
    body = (
      <>
        <Typography variant="h6" sx={{ fontWeight: 600 }}>
          Choose an account
        </Typography>
        <Typography sx={{ color: 'text.secondary', mb: 1.5 }}>Pick which account to continue with.</Typography>
        <List dense disablePadding sx={{ mx: -1 }}>
          {accounts.map((a, i) => (
            <ListItemButton key={a.id} onClick={() => setActiveAccount(a.id)} sx={{ borderRadius: 1 }}>
              <ListItemAvatar sx={{ minWidth: 44 }}>
                <AccountAvatar account={a} size={32} />
              </ListItemAvatar>
              <ListItemText primary={accountLabel(a, i)} secondary={a.email} />
            </ListItemButton>
          ))}
        </List>
        <Button variant="text" onClick={() => void signIn()} sx={{ mt: 1, alignSelf: 'flex-start', textTransform: 'none' }}>
          Use a different account
        </Button>
      </>
    );
  } else if (waiting) {
    body = (
      <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', textAlign: 'center', gap: 1.5, py: 1 }}>
        <CircularProgress size={28} />
        <Typography sx={{ fontWeight: 600 }}>Waiting for the browser…</Typography>
        <Typography sx={{ color: 'text.secondary' }}>Complete sign-in in the browser window that just opened.</Typography>
        <Button variant="outlined" onClick={() => void signIn()} sx={{ textTransform: 'none' }}>
          Try again
        </Button>
      </Box>
    );
  } else {
    body = (
      <>
        <Typography variant="h6" sx={{ fontWeight: 600 }}>
          {expired ? 'Session expired' : 'Sign in to Brevane'}
        </Typography>
        <Typography sx={{ color: 'text.secondary', mb: 2.5 }}>
          {expired ? 'Sign in again to keep working.' : 'An account is required to use Brevane.'}
        </Typography>
        <Button fullWidth variant="contained" size="large" onClick={() => void signIn()} sx={{ textTransform: 'none', fontWeight: 600 }}>
          Sign in
        </Button>
        <Button
          fullWidth
          variant="outlined"
          size="large"
          onClick={() => {
            setError(null);
            openCompanyDialog();
          }}
          sx={{ mt: 1.25, textTransform: 'none' }}
        >
          Sign in with company SSO
        </Button>
      </>
    );
  }

  return (
    <Box
      data-testid="sign-in-screen"
      sx={{
        position: 'fixed',
        inset: 0,
        zIndex: (t) => t.zIndex.modal - 1,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        bgcolor: 'var(--color-surface-0)',
      }}
    >
      <Paper
        elevation={0}
        sx={{
          width: 380,
          maxWidth: '90%',
          p: 4,
          borderRadius: 3,
          border: '1px solid var(--color-border)',
          bgcolor: 'var(--color-surface-1)',
          boxShadow: 'var(--shadow-lg)',
          display: 'flex',
          flexDirection: 'column',
        }}
      >
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.25, mb: 3 }}>
          <img src="./logo.svg" alt="" width={32} height={32} />
          <Typography sx={{ fontSize: 26, fontWeight: 800, letterSpacing: '-0.02em' }}>Brevane</Typography>
        </Box>
        {body}
        {error && (
          <Typography noWrap sx={{ color: 'error.main', mt: 2, fontSize: 'var(--text-sm)' }}>
            {error}
          </Typography>
        )}
      </Paper>
    </Box>
  );
}
