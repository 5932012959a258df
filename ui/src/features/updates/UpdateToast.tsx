import { Box, Button, IconButton, LinearProgress, Typography } from '@mui/material';
import { AlertCircle, Download, Loader2, X } from 'lucide-react';
import { runUpdate } from './updateService';
import { useUpdateStore, type UpdateState } from './useUpdateStore';

export function progressText(s: Pick<UpdateState, 'status' | 'retry' | 'progress'>): string {
  if (s.status === 'saving') return 'Saving your work…';
  if (s.status === 'installing') return 'Installing, restarting…';
  if (s.retry) return `Connection lost, retrying… (attempt ${s.retry.attempt})`;
  if (s.progress != null) return `Downloading update… ${Math.round(s.progress * 100)}%`;
  return 'Downloading update…';
}

function Panel({ children }: { children: React.ReactNode }) {
  return (
    <Box
      role="status"
      sx={{
        position: 'fixed',
        right: 12,
        bottom: 12,
        width: 300,
        zIndex: 1250,
        p: '12px',
        display: 'flex',
        gap: '10px',
        alignItems: 'flex-start',
        backgroundColor: 'background.paper',
        border: '1px solid var(--color-border)',
        borderRadius: 'var(--radius-lg, 10px)',
        boxShadow: 'var(--shadow-popover)',
        '@keyframes update-slide-up': { from: { transform: 'translateY(16px)', opacity: 0 }, to: { transform: 'none', opacity: 1 } },
        animation: 'update-slide-up var(--dur-fast, 160ms) var(--ease-out, ease-out)',
      }}
    >
      {children}
    </Box>
  );
}

const dismissButton = (onClick: () => void) => (
  <IconButton size="small" aria-label="Dismiss" onClick={onClick} sx={{ color: 'var(--color-text-muted)', mt: '-4px' }}>
    <X size={14} />
  </IconButton>
);

export function UpdateToast() {
  const s = useUpdateStore();
  if (s.status === 'available' && s.toastOpen) {
    return (
      <Panel>
        <Box sx={{ color: 'primary.main', pt: '2px' }}>
          <Download size={16} />
        </Box>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography sx={{ fontSize: 13, fontWeight: 500 }}>Brevane v{s.version} is available</Typography>
          <Button size="small" variant="text" onClick={s.openDialog} sx={{ p: 0, minWidth: 0, mt: '2px' }}>
            View changes
          </Button>
        </Box>
        {dismissButton(s.dismissToast)}
      </Panel>
    );
  }
  if (s.status === 'downloading' || s.status === 'saving' || s.status === 'installing') {
    const determinate = s.status === 'downloading' && s.progress != null && !s.retry;
    return (
      <Panel>
        <Box sx={{ color: 'primary.main', pt: '2px', display: 'flex', '@keyframes update-spin': { to: { transform: 'rotate(360deg)' } }, animation: 'update-spin 1s linear infinite' }}>
          <Loader2 size={16} />
        </Box>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography sx={{ fontSize: 13, fontWeight: 500, mb: '8px' }}>{progressText(s)}</Typography>
          <LinearProgress
            aria-label="Update progress"
            variant={determinate ? 'determinate' : 'indeterminate'}
            value={determinate ? (s.progress ?? 0) * 100 : undefined}
          />
        </Box>
      </Panel>
    );
  }
  if (s.status === 'error') {
    return (
      <Panel>
        <Box sx={{ color: 'var(--color-status-error)', pt: '2px' }}>
          <AlertCircle size={16} />
        </Box>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography sx={{ fontSize: 13, fontWeight: 500 }}>{s.retry ? 'Download interrupted' : 'Update failed'}</Typography>
          {/* The native side says why (a bad signature, no space, not an installed copy): the user can act on it. */}
          {s.error && (
            <Typography
              data-testid="update-error"
              sx={{ fontSize: 12, color: 'var(--color-text-secondary)', mt: '2px', overflowWrap: 'anywhere', maxHeight: 120, overflowY: 'auto' }}
            >
              {s.error}
            </Typography>
          )}
          <Button size="small" variant="text" onClick={() => void runUpdate()} sx={{ p: 0, minWidth: 0, mt: '2px' }}>
            Retry
          </Button>
        </Box>
        {dismissButton(() => s.setStatus('available'))}
      </Panel>
    );
  }
  return null;
}
