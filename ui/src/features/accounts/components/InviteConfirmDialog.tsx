import { Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useInviteConfirmStore } from '../useAccountDialogs';
import { serverHostLabel } from '../model/labels';

/** Asks before an invitation link joins the signed-in account to a team. */
export function InviteConfirmDialog() {
  const pending = useInviteConfirmStore((s) => s.pending);
  const answer = (yes: boolean) => pending?.resolve(yes);
  return (
    <AppDialog
      open={pending !== null}
      onClose={() => answer(false)}
      title="Join a team?"
      width="xs"
      footer={
        <>
          <Button variant="outlined" onClick={() => answer(false)}>
            Not now
          </Button>
          <Button variant="contained" onClick={() => answer(true)}>
            Join
          </Button>
        </>
      }
    >
      {pending && (
        <Typography>
          An invitation link asks to join {pending.teamLabel ? <b>{pending.teamLabel}</b> : 'a team'} on the server{' '}
          <b>{serverHostLabel(pending.serverBaseUrl)}</b>. Join only if you expected this invitation.
        </Typography>
      )}
    </AppDialog>
  );
}
