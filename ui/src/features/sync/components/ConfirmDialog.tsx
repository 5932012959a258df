import { useState } from 'react';
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';

/** Asks before something that cannot be undone; a failure stays in the dialog. */
export function ConfirmDialog({ open, title, text, confirm, onClose, onConfirm, disabled, note }: { open: boolean; title: string; text: string; confirm: string; onClose: () => void; onConfirm: () => Promise<void>; disabled?: boolean; note?: string }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
      onClose();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onClose={() => !busy && onClose()} maxWidth="xs" fullWidth>
      <DialogTitle>{title}</DialogTitle>
      <DialogContent>
        <Typography sx={{ color: 'text.secondary' }}>{text}</Typography>
        {note && <Typography sx={{ mt: 1, fontSize: 'var(--text-sm)', color: 'warning.main' }}>{note}</Typography>}
        {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button color="error" variant="contained" disabled={busy || disabled} onClick={() => void run()}>
          {confirm}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
