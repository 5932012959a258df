import { useEffect, useState } from 'react';
import { Box, Button, Typography } from '@mui/material';
import { Info } from 'lucide-react';
import { credentialsApi } from './api';
import type { CredentialStoreInfo } from '@/platform/commands.gen';
import { settingsService } from '@/services/settingsService';

// The folder the notice was last dismissed for: a new folder (another data
// folder, or the keyring gone again after a move) says it once more.
export const NOTICE_SETTING = 'credential_store_notice_dismissed';

export function storeNoticeText(info: CredentialStoreInfo): string | null {
  if (!info.ownStore || !info.folder) return null;
  const why = info.reason ? ` (${info.reason})` : '';
  return `Secrets are kept in ${info.folder} because no desktop keyring was found${why}.`;
}

/** One line under the title bar, until dismissed, when secrets are not in the desktop keyring. */
export function StoreNotice() {
  const [info, setInfo] = useState<CredentialStoreInfo | null>(null);
  useEffect(() => {
    if (!settingsService.isDesktopShell()) return;
    let current = true;
    void (async () => {
      const found = await credentialsApi.storeInfo();
      if (!found.ownStore || !found.folder) return;
      if ((await settingsService.getSetting(NOTICE_SETTING)) === found.folder) return;
      if (current) setInfo(found);
    })().catch((e: unknown) => console.warn('Could not tell where secrets are kept:', e));
    return () => {
      current = false;
    };
  }, []);
  const text = info && storeNoticeText(info);
  if (!info || !text) return null;
  const dismiss = () => {
    setInfo(null);
    void settingsService.setSetting(NOTICE_SETTING, info.folder ?? '').catch(() => {});
  };
  return (
    <Box
      role="status"
      data-testid="credential-store-notice"
      sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.25, flexShrink: 0, color: 'var(--color-link)', bgcolor: 'var(--color-surface-1)', borderBottom: '1px solid var(--color-border)' }}
    >
      <Info size={14} />
      <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }} title={text}>
        {text}
      </Typography>
      <Button size="small" variant="text" onClick={dismiss} sx={{ py: 0, minWidth: 0 }}>
        Dismiss
      </Button>
    </Box>
  );
}
