import { useEffect, useState } from 'react';
import { Box, Button, Chip, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, MenuItem, TextField, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Check, Copy } from 'lucide-react';
import { writeText as writeClipboardText } from '@/platform/clipboard';
import { inviteToken } from '../model/conflicts';
import { useOrgStore, type CreatedInvite } from '../useOrgStore';
import { useTeamsDialogStore } from './teamsDialogStore';

export { useTeamsDialogStore };

// The dialogs of teams: pending invitations, joining by a link, inviting,
// and naming an organisation or a team.

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const shortDate = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }) : 'never');
const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function PendingInvitationsDialog() {
  const open = useTeamsDialogStore((s) => s.pendingOpen);
  const setOpen = useTeamsDialogStore((s) => s.setPending);
  const invites = useOrgStore((s) => s.pendingInvites);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (open) {
      setError(null);
      void useOrgStore.getState().loadPendingInvites();
    }
  }, [open]);
  const run = async (id: string, fn: () => Promise<void>) => {
    setBusy(id);
    setError(null);
    try {
      await fn();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(null);
    }
  };
  return (
    <Dialog open={open} onClose={() => setOpen(false)} maxWidth="sm" fullWidth>
      <DialogTitle>Pending invitations</DialogTitle>
      <DialogContent dividers>
        {invites.length === 0 ? (
          <Box sx={{ textAlign: 'center', py: 2 }}>
            <Typography sx={{ fontWeight: 600 }}>No pending invitations</Typography>
            <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)' }}>Invites addressed to your email show up here.</Typography>
          </Box>
        ) : (
          invites.map((i) => {
            const title = i.teamName ? (i.organizationName ? `${i.organizationName} / ${i.teamName}` : i.teamName) : (i.organizationName ?? 'Organization');
            return (
              <Box key={i.id} sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 1, '& + &': { borderTop: '1px solid var(--color-border)' } }} data-testid="pending-invite">
                <Box sx={{ flex: 1, minWidth: 0 }}>
                  <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)' }}>{title}</Typography>
                  <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mt: 0.25 }}>
                    <Chip size="small" label={i.role} />
                    <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-xs)' }}>expires {shortDate(i.expiresAt)}</Typography>
                  </Box>
                </Box>
                {busy === i.id && <CircularProgress size={14} />}
                <Button size="small" disabled={busy !== null} onClick={() => void run(i.id, () => useOrgStore.getState().declineInvite(i.id))}>
                  Decline
                </Button>
                <Button size="small" variant="contained" disabled={busy !== null} onClick={() => void run(i.id, () => useOrgStore.getState().acceptInvite(i.token))}>
                  Accept
                </Button>
              </Box>
            );
          })
        )}
        {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={() => setOpen(false)}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

export function JoinByLinkDialog() {
  const open = useTeamsDialogStore((s) => s.joinOpen);
  const setOpen = useTeamsDialogStore((s) => s.setJoin);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (open) {
      setText('');
      setError(null);
    }
  }, [open]);
  const token = inviteToken(text);
  const join = async () => {
    if (!token) return;
    setBusy(true);
    setError(null);
    try {
      await useOrgStore.getState().acceptInvite(token);
      setOpen(false);
    } catch (err) {
      const msg = errorText(err);
      setError(/\(403\)/.test(msg) ? 'This invite is addressed to a different email.' : msg);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onClose={() => !busy && setOpen(false)} maxWidth="sm" fullWidth>
      <DialogTitle>Join by invite link</DialogTitle>
      <DialogContent>
        <TextField
          autoFocus
          fullWidth
          margin="dense"
          label="Invite link or token"
          placeholder="https://…/invite/xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
          helperText={text && !token ? 'Paste a valid invite link or token.' : 'Paste the full link someone shared, or just the token.'}
          error={Boolean(text && !token)}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void join()}
        />
        {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={() => setOpen(false)} disabled={busy}>
          Cancel
        </Button>
        <Button variant="contained" disabled={!token || busy} onClick={() => void join()}>
          Join
        </Button>
      </DialogActions>
    </Dialog>
  );
}

export function InviteDialog({ open, onClose, scope }: { open: boolean; onClose: () => void; scope: { kind: 'org' | 'team'; id: string; name: string } }) {
  const [role, setRole] = useState('member');
  const [email, setEmail] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<(CreatedInvite & { withEmail: boolean }) | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (open) {
      setRole('member');
      setEmail('');
      setError(null);
      setCreated(null);
    }
  }, [open]);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      const org = useOrgStore.getState();
      const answer = scope.kind === 'org' ? await org.createOrgInvite(scope.id, role, email) : await org.createTeamInvite(scope.id, role, email);
      setCreated({ ...answer, withEmail: email.trim() !== '' });
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const shared = created?.link ?? created?.token ?? '';
  return (
    <Dialog open={open} onClose={() => !busy && onClose()} maxWidth="sm" fullWidth>
      <DialogTitle>Invite to {scope.name}</DialogTitle>
      <DialogContent>
        {created ? (
          <>
            <Typography sx={{ fontSize: 'var(--text-sm)', mb: 1.5 }}>
              {`Invite created. Share this ${created.link ? 'link' : 'token'} \u2014 it works for anyone,`}
              {created.withEmail ? ' but only the invited email can accept it.' : ' until it expires.'}
            </Typography>
            <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
              <TextField fullWidth size="small" value={shared} slotProps={{ htmlInput: { readOnly: true, 'aria-label': 'Invite link' } }} />
              <Tooltip title={copied ? 'Copied' : 'Copy'}>
                <IconButton
                  aria-label="Copy"
                  onClick={() => {
                    void writeClipboardText(shared).catch(() => {});
                    setCopied(true);
                    setTimeout(() => setCopied(false), 1500);
                  }}
                >
                  {copied ? <Check size={16} /> : <Copy size={16} />}
                </IconButton>
              </Tooltip>
            </Box>
          </>
        ) : (
          <>
            <TextField select fullWidth margin="dense" label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
              {['admin', 'member', 'viewer'].map((r) => (
                <MenuItem key={r} value={r}>
                  {cap(r)}
                </MenuItem>
              ))}
            </TextField>
            <TextField
              fullWidth
              margin="dense"
              label="Email (optional)"
              placeholder="Restrict the invite to one email"
              helperText="Leave email empty for a shareable link anyone can use. With an email, only that person (matched to their SSO email) can accept."
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
          </>
        )}
      </DialogContent>
      <DialogActions>
        {created ? (
          <Button variant="contained" onClick={onClose}>
            Done
          </Button>
        ) : (
          <>
            <Button onClick={onClose} disabled={busy}>
              Cancel
            </Button>
            <Button variant="contained" disabled={busy} onClick={() => void create()}>
              Create invite
            </Button>
          </>
        )}
      </DialogActions>
    </Dialog>
  );
}

/** Naming a new or existing organisation or team. */
export function NameDialog({
  open,
  onClose,
  title,
  subtitle,
  label,
  initial = '',
  confirm,
  onSubmit,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  subtitle?: string;
  label: string;
  initial?: string;
  confirm: string;
  onSubmit: (name: string) => Promise<void>;
}) {
  const [name, setName] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (open) {
      setName(initial);
      setError(null);
    }
  }, [open, initial]);
  const submit = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onSubmit(name.trim());
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onClose={() => !busy && onClose()} maxWidth="xs" fullWidth>
      <DialogTitle>{title}</DialogTitle>
      <DialogContent>
        {subtitle && <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)', mb: 1 }}>{subtitle}</Typography>}
        <TextField autoFocus fullWidth margin="dense" label={label} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void submit()} />
        {error && <Typography sx={{ color: 'error.main', mt: 1, fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button variant="contained" disabled={!name.trim() || busy} onClick={() => void submit()}>
          {confirm}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
