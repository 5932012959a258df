import { useState } from 'react';
import {
  Button,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  Radio,
  RadioGroup,
  Typography,
} from '@mui/material';
import { settingsService } from '@/services/settingsService';
import { accountsApi } from '../api';
import { switchToAccount } from '../accountSwitch';
import { LOCAL_DATA_CLAIM_SETTING, UNATTACHED } from '../model/constants';
import { accountLabel } from '../model/labels';
import { useLocalDataClaimStore } from '../useAccountDialogs';
import { useAppAuthStore } from '../useAppAuthStore';

/** Asks which signed-in account the workspaces from before accounts belong to; it cannot be dismissed. */
export function LocalDataClaimDialog() {
  const open = useLocalDataClaimStore((s) => s.open);
  const hide = useLocalDataClaimStore((s) => s.hide);
  const accounts = useAppAuthStore((s) => s.accounts);
  const activeAccountId = useAppAuthStore((s) => s.activeAccountId);
  // The dialog stays mounted from the first start on, often while nobody is
  // signed in yet: until the user picks, the answer offered is the account
  // signed in when it asks.
  const [picked, setPicked] = useState<string | null>(null);
  const offered = activeAccountId ?? accounts[0]?.id ?? UNATTACHED;
  const choice = picked !== null && (picked === UNATTACHED || accounts.some((a) => a.id === picked)) ? picked : offered;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const proceed = async () => {
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      if (choice !== UNATTACHED) await accountsApi.reassignAccountData(null, choice);
      await settingsService.setSetting(LOCAL_DATA_CLAIM_SETTING, '1');
      hide();
      setPicked(null);
      await switchToAccount(useAppAuthStore.getState().activeAccountId);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  // No onClose: neither Escape nor a click outside can dismiss the question.
  return (
    <Dialog open={open} maxWidth="xs" fullWidth aria-labelledby="local-data-claim-title">
      <DialogTitle id="local-data-claim-title">Whose local data is this?</DialogTitle>
      <DialogContent>
        <Typography sx={{ color: 'text.secondary', mb: 1.5 }}>
          This device has workspaces from before multi-account support. Choose which signed-in account they belong to.
        </Typography>
        <RadioGroup value={choice} onChange={(e) => setPicked(e.target.value)}>
          {accounts.map((a, i) => (
            <FormControlLabel key={a.id} value={a.id} control={<Radio size="small" />} label={accountLabel(a, i)} />
          ))}
          <FormControlLabel value={UNATTACHED} control={<Radio size="small" />} label="Keep unattached (local only)" />
        </RadioGroup>
        {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button
          variant="contained"
          disabled={busy}
          onClick={() => void proceed()}
          startIcon={busy ? <CircularProgress size={14} color="inherit" /> : undefined}
        >
          Continue
        </Button>
      </DialogActions>
    </Dialog>
  );
}
