import { Button, Typography } from '@mui/material';

import { AppDialog } from '@/components/AppDialog';

/** Asks whether to trust a jump host's key seen for the first time. */
export function UnknownHostKeyDialog(props: {
  fingerprint: string | null;
  host: string;
  onCancel: () => void;
  onTrust: () => void;
}) {
  return (
    <AppDialog
      open={props.fingerprint !== null}
      width="xs"
      onClose={props.onCancel}
      title="Unknown SSH host key"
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
      <Typography variant="body2" component="div" sx={{ color: 'text.primary', overflowWrap: 'anywhere' }}>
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
