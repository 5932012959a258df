import { Suspense, useState } from 'react';
import { Divider, IconButton, ListItemIcon, ListItemText, Menu, MenuItem } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Building2, Check, KeyRound, Globe, LogOut, UserPlus } from 'lucide-react';
import { useAppAuthStore } from '../useAppAuthStore';
import { useCompanySsoDialogStore, useSignOutDialogStore } from '../useAccountDialogs';
import { useServerCapability } from '../useServerInfoStore';
import { openExternalUrl } from '../signInService';
import { accountLabel, accountSubtitle } from '../model/labels';
import { AccountAvatar } from './AccountAvatar';
import { lazyView } from '@/components/lazyView';
import { OpenedOnce } from '@/components/OpenedOnce';

// The tokens dialog's code comes when it is first opened.
const PersonalAccessTokensDialog = lazyView(() => import('./PersonalAccessTokensDialog'), 'PersonalAccessTokensDialog');

const NOT_AVAILABLE = 'Not available on this server';

export interface AccountMenuProps {
  /** Opens the reserved share subdomains dialog, which belongs to the tunnels area. */
  onOpenReservedSubdomains?: () => void;
}

/** The account button at the right of the title bar and its menu. */
export function AccountMenu({ onOpenReservedSubdomains }: AccountMenuProps) {
  const accounts = useAppAuthStore((s) => s.accounts);
  const activeAccountId = useAppAuthStore((s) => s.activeAccountId);
  const setActiveAccount = useAppAuthStore((s) => s.setActiveAccount);
  const getAuthUrl = useAppAuthStore((s) => s.getAuthUrl);
  const openCompanyDialog = useCompanySsoDialogStore((s) => s.openDialog);
  const openSignOut = useSignOutDialogStore((s) => s.open);
  const hasPat = useServerCapability(activeAccountId, 'pat');
  const hasSubdomains = useServerCapability(activeAccountId, 'share_subdomains');
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [tokensOpen, setTokensOpen] = useState(false);

  const active = accounts.find((a) => a.id === activeAccountId) ?? null;
  const close = () => setAnchor(null);

  const disabledTip = (enabled: boolean, item: React.ReactElement) =>
    enabled ? (
      item
    ) : (
      <Tooltip title={NOT_AVAILABLE} placement="left">
        <span>{item}</span>
      </Tooltip>
    );

  return (
    <>
      <IconButton aria-label="Accounts" size="small" onClick={(e) => setAnchor(e.currentTarget)} sx={{ p: 0.5 }}>
        <AccountAvatar account={active} size={24} />
      </IconButton>
      <OpenedOnce open={anchor !== null}>
        <Menu
          anchorEl={anchor}
          open={anchor !== null}
          onClose={close}
          anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
          transformOrigin={{ vertical: 'top', horizontal: 'right' }}
          slotProps={{ paper: { sx: { minWidth: 280, mt: 0.5 } } }}
        >
          {accounts.map((a, i) => (
            <MenuItem
              key={a.id}
              selected={a.id === activeAccountId}
              onClick={() => {
                setActiveAccount(a.id);
                close();
              }}
            >
              <ListItemIcon sx={{ mr: 1 }}>
                <AccountAvatar account={a} size={28} />
              </ListItemIcon>
              <ListItemText
                primary={accountLabel(a, i)}
                secondary={accountSubtitle(a)}
                slotProps={{ secondary: { noWrap: true, sx: { fontSize: 'var(--text-xs)' } } }}
              />
              {a.id === activeAccountId && <Check size={16} aria-label="active" style={{ marginLeft: 12 }} />}
            </MenuItem>
          ))}
          {accounts.length > 0 && <Divider />}
          <MenuItem
            onClick={() => {
              close();
              getAuthUrl()
                .then((url) => openExternalUrl(url))
                .catch(() => {});
            }}
          >
            <ListItemIcon>
              <UserPlus size={16} />
            </ListItemIcon>
            <ListItemText primary="Add account" />
          </MenuItem>
          <MenuItem
            onClick={() => {
              openCompanyDialog();
              close();
            }}
          >
            <ListItemIcon>
              <Building2 size={16} />
            </ListItemIcon>
            <ListItemText primary="Sign in with company SSO" />
          </MenuItem>
          {active && <Divider />}
          {active &&
            disabledTip(
              hasPat,
              <MenuItem
                disabled={!hasPat}
                onClick={() => {
                  setTokensOpen(true);
                  close();
                }}
              >
                <ListItemIcon>
                  <KeyRound size={16} />
                </ListItemIcon>
                <ListItemText primary="Personal access tokens…" />
              </MenuItem>,
            )}
          {active &&
            disabledTip(
              hasSubdomains,
              <MenuItem
                disabled={!hasSubdomains}
                onClick={() => {
                  // The tunnels area shows the dialog; the menu only asks for it.
                  if (onOpenReservedSubdomains) onOpenReservedSubdomains();
                  else window.dispatchEvent(new Event('brevane:open-reserved-subdomains'));
                  close();
                }}
              >
                <ListItemIcon>
                  <Globe size={16} />
                </ListItemIcon>
                <ListItemText primary="Reserved subdomains…" />
              </MenuItem>,
            )}
          {active && <Divider />}
          {active && (
            <MenuItem
              onClick={() => {
                openSignOut(active.id);
                close();
              }}
              sx={{ color: 'error.main' }}
            >
              <ListItemIcon sx={{ color: 'inherit' }}>
                <LogOut size={16} />
              </ListItemIcon>
              <ListItemText primary="Log out this account" />
            </MenuItem>
          )}
        </Menu>
      </OpenedOnce>
      <OpenedOnce open={tokensOpen}>
        <Suspense fallback={null}>
          <PersonalAccessTokensDialog open={tokensOpen} onClose={() => setTokensOpen(false)} />
        </Suspense>
      </OpenedOnce>
    </>
  );
}
