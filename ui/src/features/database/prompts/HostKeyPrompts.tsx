// The SSH host-key questions of a connection: a key never seen before, and a
// key that differs from the one on file.
import { Box, Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';

export function UnknownHostKeyDialog(props: { fingerprint: string | null; host: string; onCancel: () => void; onTrust: () => void }) {
  return (
    <AppDialog
      open={props.fingerprint !== null}
      onClose={props.onCancel}
      title="Unknown SSH host key"
      width="xs"
      footer={
        <>
          <Button variant="outlined" onClick={props.onCancel}>
            Cancel
          </Button>
          <Button variant="contained" autoFocus onClick={props.onTrust}>
            Trust and continue
          </Button>
        </>
      }
    >
      <Typography variant="body2">
        The authenticity of host <b>{props.host}</b> can&apos;t be established.
        <br />
        SHA256 fingerprint: <code>{props.fingerprint}</code>
        <br />
        <br />
        Trust this key and continue connecting?
      </Typography>
    </AppDialog>
  );
}

export function HostKeyMismatchNotice(props: { expected: string; got: string; forgetting: boolean; onForget: () => void }) {
  return (
    <Box sx={{ mt: 1.5, display: 'flex', flexDirection: 'column', gap: 0.75, alignItems: 'flex-start' }} data-testid="host-key-mismatch">
      <Typography variant="caption" sx={{ color: 'var(--color-status-error)' }}>
        {`The SSH host key doesn't match the one on file — this could mean the host key was legitimately rotated, or a man-in-the-middle attack. Expected ${props.expected}, got ${props.got}.`}
      </Typography>
      <Button size="small" color="error" variant="outlined" disabled={props.forgetting} onClick={props.onForget}>
        Forget saved key
      </Button>
    </Box>
  );
}
