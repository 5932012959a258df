import { Box, Typography } from '@mui/material';
import { AlertTriangle, Info, XCircle } from 'lucide-react';
import { useCompatStore } from '@/services/teamServerCompat';
import { useActiveAccount } from '@/features/accounts';
import { useSyncStatusStore } from '../useSyncStatusStore';

/** One line under the title bar: a server too old or unknown, or the last sync error. */
export function SyncBanner() {
  const account = useActiveAccount();
  const entry = useCompatStore((s) => (account ? s.byAccount[account.id] : undefined));
  const status = useSyncStatusStore((s) => s.status);
  const lastError = useSyncStatusStore((s) => s.lastError);

  let tone: 'warning' | 'info' | 'error';
  let text: string;
  if (entry?.state === 'server_outdated') {
    const version = entry.serverInfo?.clients?.desktop?.min;
    tone = 'warning';
    text = version
      ? `This server is outdated \u2014 sync is paused. Ask your admin to upgrade the server to ${version} or newer.`
      : 'This server is outdated \u2014 sync is paused until it\u2019s upgraded. Your local work isn\u2019t affected.';
  } else if (entry?.state === 'server_unknown') {
    tone = 'info';
    text = 'Couldn\u2019t confirm this server\u2019s version \u2014 some features may not work as expected.';
  } else if (status === 'error' && lastError) {
    tone = 'error';
    text = `Sync error: ${lastError}`;
  } else return null;
  const Icon = tone === 'error' ? XCircle : tone === 'warning' ? AlertTriangle : Info;
  return (
    <Box role="status" data-testid="sync-banner" sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, flexShrink: 0, color: tone === 'info' ? 'var(--color-link)' : `var(--color-status-${tone})`, bgcolor: tone === 'info' ? 'var(--color-surface-1)' : `var(--color-status-${tone}-bg)`, borderBottom: '1px solid var(--color-border)' }}>
      <Icon size={14} />
      <Typography sx={{ fontSize: 'var(--text-sm)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{text}</Typography>
    </Box>
  );
}
