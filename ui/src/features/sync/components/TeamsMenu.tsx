import { Suspense, useState } from 'react';
import { Badge, Button, Divider, ListSubheader, Menu, MenuItem, Typography } from '@mui/material';
import { Users } from 'lucide-react';
import { useUiStore } from '@/stores/useUiStore';
import { useActiveAccount } from '@/features/accounts';
import { useOrgStore } from '../useOrgStore';
import { openTeamsTab } from './tabs';
import { lazyView } from '@/components/lazyView';
import { OpenedOnce } from '@/components/OpenedOnce';
import { useTeamsDialogStore } from './teamsDialogStore';

// The dialogs' code comes when each is first opened.
const PendingInvitationsDialog = lazyView(() => import('./TeamsDialogs'), 'PendingInvitationsDialog');
const JoinByLinkDialog = lazyView(() => import('./TeamsDialogs'), 'JoinByLinkDialog');

/** The Teams button of the title bar. */
export function TeamsMenu() {
  const account = useActiveAccount();
  const organizations = useOrgStore((s) => s.organizations);
  const pending = useOrgStore((s) => s.pendingInviteCount);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const pendingOpen = useTeamsDialogStore((s) => s.pendingOpen);
  const joinOpen = useTeamsDialogStore((s) => s.joinOpen);
  const close = () => setAnchor(null);
  const item = { fontSize: 'var(--text-sm)' } as const;
  const then = (fn: () => void) => () => {
    close();
    fn();
  };
  return (
    <>
      <Button
        size="small"
        variant="text"
        startIcon={
          <Badge badgeContent={pending} color="warning" invisible={!pending} sx={{ '& .MuiBadge-badge': { fontSize: 10, height: 16, minWidth: 16 } }}>
            <Users size={15} />
          </Badge>
        }
        onClick={(e) => {
          setAnchor(e.currentTarget);
          if (account) void useOrgStore.getState().loadOverview();
        }}
      >
        Teams
      </Button>
      <OpenedOnce open={anchor !== null}>
        <Menu open={anchor !== null} anchorEl={anchor} onClose={close} slotProps={{ paper: { sx: { minWidth: 240 } } }}>
          {!account ? (
            <MenuItem disabled sx={item}>
              Sign in to manage teams
            </MenuItem>
          ) : (
            [
              pending > 0 && (
                <MenuItem key="pending" onClick={then(() => useTeamsDialogStore.getState().setPending(true))} sx={{ ...item, color: 'warning.main', fontWeight: 600 }}>
                  {pending} pending invitation{pending === 1 ? '' : 's'}
                </MenuItem>
              ),
              pending > 0 && <Divider key="d0" />,
              organizations.length === 0 ? (
                <MenuItem key="none" disabled sx={{ display: 'block' }}>
                  <Typography sx={item}>No organizations yet</Typography>
                  <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>Create one below</Typography>
                </MenuItem>
              ) : (
                organizations.flatMap((o) => [
                  <ListSubheader key={`o-${o.id}`} sx={{ lineHeight: '28px', fontSize: 'var(--text-xs)' }}>
                    {o.name}
                  </ListSubheader>,
                  ...(o.teams.length
                    ? o.teams.map((t) => (
                        <MenuItem key={t.id} onClick={then(openTeamsTab)} sx={item}>
                          {t.name}
                        </MenuItem>
                      ))
                    : [
                        <MenuItem key={`e-${o.id}`} disabled sx={item}>
                          No teams
                        </MenuItem>,
                      ]),
                ])
              ),
              <Divider key="d1" />,
              <MenuItem key="ct" onClick={then(() => { useUiStore.getState().triggerTeamsCreate(); openTeamsTab(); })} sx={item}>
                Create team…
              </MenuItem>,
              <MenuItem key="no" onClick={then(() => { useUiStore.getState().triggerOrgCreate(); openTeamsTab(); })} sx={item}>
                New organization
              </MenuItem>,
              <MenuItem key="join" onClick={then(() => useTeamsDialogStore.getState().setJoin(true))} sx={item}>
                Join by link…
              </MenuItem>,
              <MenuItem key="manage" onClick={then(openTeamsTab)} sx={item}>
                Manage teams
              </MenuItem>,
            ]
          )}
        </Menu>
      </OpenedOnce>
      <Suspense fallback={null}>
        <OpenedOnce open={pendingOpen}>
          <PendingInvitationsDialog />
        </OpenedOnce>
        <OpenedOnce open={joinOpen}>
          <JoinByLinkDialog />
        </OpenedOnce>
      </Suspense>
    </>
  );
}
