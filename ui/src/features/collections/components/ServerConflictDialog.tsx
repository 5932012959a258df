import { Box, Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { formatRelativeTime } from '@/services/formatRelativeTime';
import { saveSyncHooks } from '../saveSync';
import { useServerConflictStore } from '../useServerConflictStore';

// The question an explicit save asks when the request changed (or went) on
// the server since this copy was taken: keep mine, take the server's, or save
// mine as a new request.

export function ServerConflictDialog() {
  const question = useServerConflictStore((s) => s.question);
  const answer = useServerConflictStore((s) => s.answer);
  const conflict = question?.conflict;
  const deleted = conflict?.reason === 'deleted_on_server';
  const rows = conflict ? saveSyncHooks.diff(conflict.myPayload, conflict.serverPayload) : [];
  const when = conflict?.serverUpdatedAt ? formatRelativeTime(conflict.serverUpdatedAt) : '';

  return (
    <AppDialog
      open={!!question}
      onClose={() => answer('cancel')}
      title="Conflict saving this request"
      width="sm"
      footer={
        <>
          <Button variant="outlined" onClick={() => answer('cancel')}>
            Cancel
          </Button>
          <Button variant="outlined" onClick={() => answer('save-as-new')}>
            Save as new request
          </Button>
          <Button variant="outlined" color={deleted ? 'error' : 'primary'} onClick={() => answer('use-server')}>
            {deleted ? 'Delete locally' : 'Use server version'}
          </Button>
          <Button variant="contained" autoFocus onClick={() => answer('overwrite')}>
            {deleted ? 'Restore mine' : 'Overwrite'}
          </Button>
        </>
      }
    >
      {conflict && (
        <Box data-testid="server-conflict-prompt">
          <Typography variant="body2">
            <b>{conflict.name || conflict.entityId}</b> {deleted ? 'was deleted on the server by' : 'was changed on the server by'}{' '}
            {conflict.serverActorName || 'Someone'}
            {when ? ` ${when}` : ''}.
          </Typography>
          {rows.length > 0 && (
            <Box
              role="table"
              aria-label="Differences"
              sx={{
                mt: 2,
                maxHeight: 320,
                overflow: 'auto',
                display: 'grid',
                gridTemplateColumns: 'minmax(90px, auto) 1fr 1fr',
                border: '1px solid var(--color-border)',
                borderRadius: 'var(--radius-sm, 4px)',
                fontSize: 'var(--text-xs)',
                '& > *': { px: 1, py: 0.5, borderBottom: '1px solid var(--color-border)', minWidth: 0, overflowWrap: 'anywhere' },
              }}
            >
              <Box role="columnheader" sx={head} />
              <Box role="columnheader" sx={head}>
                Mine
              </Box>
              <Box role="columnheader" sx={head}>
                Server
              </Box>
              {rows.map((r) => (
                <Box key={r.field} role="row" sx={{ display: 'contents' }}>
                  <Box role="rowheader" sx={{ color: 'var(--color-text-secondary)', fontWeight: 600 }}>
                    {r.field}
                  </Box>
                  <Box role="cell" sx={{ ...mono, color: 'var(--color-status-warning)' }}>
                    {r.mine}
                  </Box>
                  <Box role="cell" sx={{ ...mono, color: 'var(--color-focus-ring)' }}>
                    {r.server}
                  </Box>
                </Box>
              ))}
            </Box>
          )}
        </Box>
      )}
    </AppDialog>
  );
}

const head = {
  fontWeight: 600,
  color: 'var(--color-text-muted)',
  backgroundColor: 'var(--color-surface-0)',
  position: 'sticky',
  top: 0,
} as const;
const mono = { fontFamily: 'var(--font-mono, monospace)', whiteSpace: 'pre-wrap' } as const;
