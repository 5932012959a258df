import { Box, Button, Typography } from '@mui/material';

/** The jump host's key differs from the stored one: say so, and offer to forget the stored key. */
export function HostKeyMismatchNotice(props: {
  expected: string;
  got: string;
  forgetting: boolean;
  onForget: () => void;
}) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: '8px', alignItems: 'flex-start' }}>
      <Typography variant="caption" sx={{ color: 'error.main', overflowWrap: 'anywhere' }}>
        The SSH host key doesn&apos;t match the one on file — this could mean the host key was legitimately rotated, or a
        man-in-the-middle attack. Expected {props.expected}, got {props.got}.
      </Typography>
      <Button size="small" color="error" variant="outlined" disabled={props.forgetting} onClick={props.onForget}>
        Forget saved key
      </Button>
    </Box>
  );
}
