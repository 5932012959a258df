import { Avatar } from '@mui/material';
import { User } from 'lucide-react';
import { accountInitials } from '../model/labels';
import type { AppAccount } from '../model/types';

type Shown = Pick<AppAccount, 'firstName' | 'lastName' | 'name' | 'email' | 'photoUrl'>;

/** The account's picture, else its initials, else a person icon. */
export function AccountAvatar({ account, size }: { account: Shown | null; size: number }) {
  const initials = account ? accountInitials(account) : '';
  return (
    <Avatar
      src={account?.photoUrl || undefined}
      alt=""
      sx={{
        width: size,
        height: size,
        fontSize: Math.round(size * 0.45),
        fontWeight: 600,
        bgcolor: 'var(--color-accent)',
        color: 'var(--color-accent-fg)',
      }}
    >
      {initials || <User size={Math.round(size * 0.6)} aria-hidden />}
    </Avatar>
  );
}
