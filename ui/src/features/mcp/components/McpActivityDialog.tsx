import { Box, Button, Typography } from '@mui/material';
import { Check, X } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { useMcpActivityStore } from '../activity';
import { relativeTime } from '../snippets';

const muted = { fontSize: 12, color: 'var(--color-text-muted)' } as const;
const line = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

/** "Recent AI activity": the assistants' latest tool calls, newest first. */
export function McpActivityDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { entries, clear } = useMcpActivityStore();
  return (
    <AppDialog
      open={open}
      onClose={onClose}
      width="md"
      title="Recent AI activity"
      footer={
        <>
          <Button disabled={entries.length === 0} onClick={clear}>
            Clear
          </Button>
          <Button variant="contained" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      {entries.length === 0 ? (
        <Typography sx={muted}>No AI tool calls yet.</Typography>
      ) : (
        <Box sx={{ border: '1px solid', borderColor: 'divider', borderRadius: '6px', maxHeight: '60vh', overflow: 'auto' }}>
          {entries.map((e) => (
            <Box
              key={e.id}
              sx={{ display: 'flex', gap: '10px', p: '8px 10px', '&:not(:last-child)': { borderBottom: '1px solid', borderColor: 'divider' } }}
            >
              <Box sx={{ pt: '2px', color: e.ok ? 'success.main' : 'error.main' }}>{e.ok ? <Check size={14} /> : <X size={14} />}</Box>
              <Box sx={{ flex: 1, minWidth: 0 }}>
                <Typography sx={{ ...line, fontFamily: 'var(--font-mono)', fontSize: 12 }}>{e.tool}</Typography>
                {e.argsSummary && <Typography sx={{ ...line, ...muted }}>{e.argsSummary}</Typography>}
                {!e.ok && e.error && <Typography sx={{ fontSize: 12, color: 'error.main' }}>{e.error}</Typography>}
              </Box>
              <Typography sx={{ ...muted, whiteSpace: 'nowrap' }}>{`${e.durationMs}ms · ${relativeTime(e.at)}`}</Typography>
            </Box>
          ))}
        </Box>
      )}
    </AppDialog>
  );
}
