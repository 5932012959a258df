import type { ReactNode } from 'react';
import { Badge, Box, Button, Typography } from '@mui/material';
import { isUpdateBusy, useUpdateStore, type UpdateStatus } from './useUpdateStore';

// What the header's settings menu shows of updates: a red dot on its button
// and, in the menu, the running version with an "Update" button, while an
// update is on offer or on its way.

export const updateWantsAttention = (status: UpdateStatus) => status === 'available' || isUpdateBusy(status);

export function useUpdateAttention(): boolean {
  return useUpdateStore((s) => updateWantsAttention(s.status));
}

/** The settings button with the update dot. */
export function UpdateDot({ children }: { children: ReactNode }) {
  const attention = useUpdateAttention();
  return (
    <Badge
      variant="dot"
      color="error"
      invisible={!attention}
      overlap="circular"
      data-testid={attention ? 'update-dot' : undefined}
      sx={{ '& .MuiBadge-dot': { top: 6, right: 6 } }}
    >
      {children}
    </Badge>
  );
}

/** The menu's last line: the running version, and "Update" while there is one; `onAction` closes the menu. */
export function SettingsUpdateLine({ fallbackVersion, onAction }: { fallbackVersion: string; onAction: () => void }) {
  const attention = useUpdateAttention();
  const current = useUpdateStore((s) => s.currentVersion);
  const offered = useUpdateStore((s) => s.version);
  return (
    <Box sx={{ px: 1.5, py: 0.75, display: 'flex', alignItems: 'center', gap: 1, justifyContent: 'space-between' }}>
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
        Brevane {current ?? fallbackVersion}
        {attention && offered ? ` \u2192 ${offered}` : ''}
      </Typography>
      {attention && (
        <Button
          size="small"
          variant="contained"
          onClick={() => {
            onAction();
            useUpdateStore.getState().openDialog();
          }}
          sx={{ minHeight: 0, py: '2px', px: 1, fontSize: 'var(--text-xs)' }}
        >
          Update
        </Button>
      )}
    </Box>
  );
}
