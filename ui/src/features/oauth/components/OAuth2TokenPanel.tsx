import { useEffect, useState } from 'react';
import { Box, Button, CircularProgress, IconButton, Tooltip, Typography } from '@mui/material';
import { AlertCircle, Copy, Eye, EyeOff, Trash2 } from 'lucide-react';
import { writeText } from '@/platform/clipboard';
import { expiryLabel, maskToken } from '../model/expiry';
import type { OAuth2TokenSet } from '../model/types';

// The token of one profile under its auth settings: the token masked or
// shown, its type, scope and expiry, and the buttons to get or refresh it.

export function OAuth2TokenPanel(props: {
  tokenSet: OAuth2TokenSet | undefined;
  busy: boolean;
  error: string | null;
  onGetToken: () => void;
  onRefresh: () => void;
  onClear: () => void;
  canRefresh?: boolean;
  /** The request waits for a sign-in in the user's browser, which Cancel ends. */
  cancellable?: boolean;
  onCancel?: () => void;
}) {
  const { tokenSet, busy, error } = props;
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState(false);
  const [, redraw] = useState(0);
  const hasExpiry = tokenSet?.expiresAt !== undefined;
  useEffect(() => {
    if (!hasExpiry) return;
    const timer = setInterval(() => redraw((n) => n + 1), 30_000);
    return () => clearInterval(timer);
  }, [hasExpiry]);

  const expiry = tokenSet ? expiryLabel(tokenSet.expiresAt) : '';
  const label = { fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' };
  return (
    <Box data-testid="oauth2-token-panel" sx={{ display: 'flex', flexDirection: 'column', gap: 1, p: 1.5, border: '1px solid var(--color-border)', borderRadius: 1, maxWidth: 640 }}>
      {tokenSet ? (
        <>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
            <Box
              aria-label="Access token"
              sx={{ flex: 1, minWidth: 0, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
            >
              {shown ? tokenSet.accessToken : maskToken(tokenSet.accessToken)}
            </Box>
            <Tooltip title={copied ? 'Copied' : 'Copy token'}>
              <IconButton
                size="small"
                aria-label="Copy token"
                onClick={() =>
                  void writeText(tokenSet.accessToken).then(() => {
                    setCopied(true);
                    setTimeout(() => setCopied(false), 1500);
                  })
                }
              >
                <Copy size={14} />
              </IconButton>
            </Tooltip>
            <Tooltip title={shown ? 'Hide token' : 'Show token'}>
              <IconButton size="small" aria-label="Toggle reveal token" onClick={() => setShown((s) => !s)}>
                {shown ? <EyeOff size={14} /> : <Eye size={14} />}
              </IconButton>
            </Tooltip>
            <Tooltip title="Clear token">
              <IconButton size="small" aria-label="Clear token" onClick={props.onClear}>
                <Trash2 size={14} />
              </IconButton>
            </Tooltip>
          </Box>
          <Box sx={{ display: 'flex', gap: 2 }}>
            <Typography sx={label}>{tokenSet.tokenType || 'Bearer'}</Typography>
            {tokenSet.scope ? <Typography sx={label}>{tokenSet.scope}</Typography> : null}
            <Typography sx={{ ...label, color: expiry === 'expired' ? 'var(--color-status-warning)' : label.color }}>{expiry}</Typography>
          </Box>
        </>
      ) : (
        <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>Token not yet received.</Typography>
      )}
      {error ? (
        <Box role="alert" sx={{ display: 'flex', alignItems: 'flex-start', gap: 0.75, color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>
          <AlertCircle size={14} style={{ marginTop: 2, flexShrink: 0 }} />
          <span>{error}</span>
        </Box>
      ) : null}
      <Box sx={{ display: 'flex', gap: 1 }}>
        <Button size="small" variant="contained" disabled={busy} onClick={props.onGetToken} startIcon={busy ? <CircularProgress size={12} color="inherit" /> : undefined}>
          {tokenSet ? 'Get New Token' : 'Get Access Token'}
        </Button>
        {tokenSet?.refreshToken && props.canRefresh !== false ? (
          <Button size="small" variant="outlined" disabled={busy} onClick={props.onRefresh}>
            Refresh
          </Button>
        ) : null}
        {props.cancellable ? (
          <Button size="small" variant="outlined" onClick={props.onCancel}>
            Cancel
          </Button>
        ) : null}
      </Box>
      {props.cancellable ? (
        <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>Waiting for the sign-in in the new browser tab.</Typography>
      ) : null}
    </Box>
  );
}
