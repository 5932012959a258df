import { useEffect, useRef, useState } from 'react';
import { Box, Button, CircularProgress, Link, Paper, Typography } from '@mui/material';
import { useCompatStore } from '@/services/teamServerCompat';
import { checkForUpdates, runUpdate, useUpdateStore } from '@/features/updates';
import { useAppAuthStore } from '../useAppAuthStore';
import { openExternalUrl } from '../signInService';
import { serverHostLabel } from '../model/labels';

const DEFAULT_MESSAGE = 'This client is no longer supported by this server; please update.';

const text = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : null);

/** A server's download address is shown and opened only when it is a web address. */
function webAddress(v: unknown): string | null {
  const t = text(v);
  if (!t) return null;
  try {
    const u = new URL(t);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.toString() : null;
  } catch {
    return null;
  }
}

/** What the server said about the versions it serves: its 426 answer first, else its discovery document. */
export function outdatedDetails(accountId: string | null): { message: string; minVersion: string | null; downloadUrl: string | null } {
  const entry = accountId ? useCompatStore.getState().byAccount[accountId] : undefined;
  const body = entry?.outdated ?? null;
  const desktop = entry?.serverInfo?.clients?.desktop;
  return {
    message: text(body?.message) ?? DEFAULT_MESSAGE,
    minVersion: text(body?.minVersion) ?? text(desktop?.min),
    downloadUrl: webAddress(body?.downloadUrl) ?? webAddress(desktop?.download),
  };
}

/** Covers the window while the active account's server no longer serves this version of the program. */
export function UpdateRequiredScreen() {
  const account = useAppAuthStore((s) => s.accounts.find((a) => a.id === s.activeAccountId) ?? null);
  // Re-read whenever the account's entry changes.
  useCompatStore((s) => (account ? s.byAccount[account.id] : undefined));
  const status = useUpdateStore((s) => s.status);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const [updating, setUpdating] = useState(false);
  const checked = useRef(false);

  useEffect(() => {
    useUpdateStore.getState().setMandatory(true);
    if (!checked.current) {
      checked.current = true;
      void checkForUpdates('startup');
    }
    return () => useUpdateStore.getState().setMandatory(false);
  }, []);

  const { message, minVersion, downloadUrl } = outdatedDetails(account?.id ?? null);
  const update = async () => {
    setUpdating(true);
    try {
      await runUpdate();
    } finally {
      setUpdating(false);
    }
  };

  return (
    <Box sx={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', p: 3 }}>
      <Paper data-testid="update-required" sx={{ width: 420, maxWidth: '100%', p: 3.5, display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Typography variant="h6" component="h1" sx={{ fontWeight: 600 }}>
          Update required
        </Typography>
        <Typography sx={{ color: 'text.secondary' }}>{message}</Typography>
        <Box component="dl" sx={{ m: 0, mt: 1, display: 'grid', gridTemplateColumns: 'auto 1fr', columnGap: 2, rowGap: 0.5, fontSize: 'var(--text-sm)' }}>
          {account?.serverBaseUrl && (
            <>
              <Typography component="dt" sx={{ color: 'text.secondary', fontSize: 'inherit' }}>
                Server
              </Typography>
              <Typography component="dd" sx={{ m: 0, fontSize: 'inherit' }}>
                {serverHostLabel(account.serverBaseUrl)}
              </Typography>
            </>
          )}
          {minVersion && (
            <>
              <Typography component="dt" sx={{ color: 'text.secondary', fontSize: 'inherit' }}>
                Minimum version
              </Typography>
              <Typography component="dd" data-testid="update-required-min" sx={{ m: 0, fontSize: 'inherit' }}>
                v{minVersion.replace(/^v/i, '')}
              </Typography>
            </>
          )}
          {currentVersion && (
            <>
              <Typography component="dt" sx={{ color: 'text.secondary', fontSize: 'inherit' }}>
                This version
              </Typography>
              <Typography component="dd" sx={{ m: 0, fontSize: 'inherit' }}>
                v{currentVersion}
              </Typography>
            </>
          )}
        </Box>
        {downloadUrl && (
          <Link
            component="button"
            type="button"
            onClick={() => void openExternalUrl(downloadUrl)}
            sx={{ alignSelf: 'flex-start', mt: 0.5, fontSize: 'var(--text-sm)', wordBreak: 'break-all', textAlign: 'left' }}
          >
            {downloadUrl}
          </Link>
        )}
        <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end', mt: 2 }}>
          <Button variant="outlined" onClick={() => useAppAuthStore.getState().setActiveAccount(null)} disabled={updating}>
            Switch account
          </Button>
          {(status === 'available' || updating) && (
            <Button
              variant="contained"
              onClick={() => void update()}
              disabled={updating}
              startIcon={updating ? <CircularProgress size={14} color="inherit" /> : undefined}
            >
              Update now
            </Button>
          )}
        </Box>
      </Paper>
    </Box>
  );
}
