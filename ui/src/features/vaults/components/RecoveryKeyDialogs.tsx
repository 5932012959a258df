import { useEffect, useState } from 'react';
import { Alert, Box, Button, IconButton, TextField, Tooltip, Typography } from '@mui/material';
import { Eye, EyeOff } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { writeText as writeClipboardText } from '@/platform/clipboard';
import { vaultService } from '../vaultService';
import { useVaultStore } from '../useVaultStore';

const mono = { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' };

/** The account's vault master key in its text form, fetched anew each time and hidden until revealed. */
export function RecoveryKeyField({ open }: { open: boolean }) {
  const [key, setKey] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!open) return;
    let current = true;
    setKey(null);
    setError(null);
    setShown(false);
    useVaultStore
      .getState()
      .exportKey()
      .then((k) => current && setKey(k))
      .catch((e: unknown) => current && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      current = false;
    };
  }, [open]);
  // A key that cannot be read says why, instead of loading for ever.
  if (error !== null)
    return (
      <Alert severity="error" role="alert" sx={{ overflowWrap: 'anywhere' }}>
        {`The recovery key could not be read: ${error}`}
      </Alert>
    );
  const text = key === null ? 'Loading...' : shown ? key : '•'.repeat(key.length);
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
      <TextField size="small" fullWidth value={text} slotProps={{ input: { readOnly: true, sx: mono } }} aria-label="Recovery key" />
      <Tooltip title={shown ? 'Hide' : 'Reveal'}>
        <span>
          <IconButton aria-label={shown ? 'Hide' : 'Reveal'} disabled={key === null} onClick={() => setShown((s) => !s)}>
            {shown ? <EyeOff size={16} /> : <Eye size={16} />}
          </IconButton>
        </span>
      </Tooltip>
      <Button variant="outlined" disabled={key === null} onClick={() => key && void writeClipboardText(key)}>
        Copy
      </Button>
    </Box>
  );
}

export function RecoveryKeyDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <AppDialog open={open} onClose={onClose} title="Recovery key" width="sm" footer={<Button variant="contained" onClick={onClose}>Close</Button>}>
      <Typography variant="body2" sx={{ mb: 2 }}>
        Keep this key safe. It is required to unlock this vault&apos;s secrets on another device or after a key reset.
      </Typography>
      <RecoveryKeyField open={open} />
    </AppDialog>
  );
}

/**
 * Imports a recovery key. A key that cannot open the account's stored vaults
 * is only taken once the user confirms, after seeing the current key to keep.
 */
export function ImportKeyDialog({ open, onClose, onImported }: { open: boolean; onClose: () => void; onImported: () => void }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mismatch, setMismatch] = useState<string | null>(null);
  const [hadKey, setHadKey] = useState(false);

  async function run(confirm: boolean) {
    const b64 = text.trim();
    if (!b64) return;
    setBusy(true);
    setError(null);
    try {
      await useVaultStore.getState().importKey(b64, confirm);
      setText('');
      setMismatch(null);
      onClose();
      onImported();
    } catch (e) {
      const msg = e instanceof Error ? e.message : String(e);
      if (!confirm && msg.includes('recovery key does not open')) {
        setHadKey(await vaultService.hasKey().catch(() => false));
        setMismatch(msg);
      } else setError(msg);
    } finally {
      setBusy(false);
    }
  }

  const cancel = () => {
    setMismatch(null);
    setError(null);
    onClose();
  };

  return (
    <AppDialog
      open={open}
      onClose={cancel}
      disableClose={busy}
      title="Import recovery key"
      width="sm"
      footer={
        <>
          <Button variant="outlined" onClick={cancel} disabled={busy}>
            Cancel
          </Button>
          {mismatch ? (
            <Button variant="contained" color="error" disabled={busy} onClick={() => void run(true)}>
              Replace key anyway
            </Button>
          ) : (
            <Button variant="contained" disabled={busy} onClick={() => void run(false)}>
              Import
            </Button>
          )}
        </>
      }
    >
      <TextField
        label="Base64 recovery key"
        multiline
        minRows={2}
        fullWidth
        autoFocus
        value={text}
        disabled={busy}
        onChange={(e) => {
          setText(e.target.value);
          setMismatch(null);
        }}
        slotProps={{ input: { sx: mono } }}
      />
      {error && (
        <Alert severity="error" sx={{ mt: 2 }}>
          {error}
        </Alert>
      )}
      {mismatch && (
        <Box sx={{ mt: 2, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
          <Alert severity="warning">
            {`This key cannot open every vault stored on this device (${mismatch.replace('recovery key does not open ', '')}). Replacing the current key makes those vaults unreadable here.`}
          </Alert>
          {hadKey && (
            <>
              <Typography variant="body2">Keep the current key first, so those vaults can still be opened:</Typography>
              <RecoveryKeyField open />
            </>
          )}
        </Box>
      )}
    </AppDialog>
  );
}
