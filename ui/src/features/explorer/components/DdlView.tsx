// The DDL text of an object in a read-only SQL editor, with a copy and a
// console opened on it.
import { Box, Button, CircularProgress, Typography } from '@mui/material';
import { Copy, SquareTerminal } from 'lucide-react';
import { CodeEditor } from '@/components/codeEditor';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { highlightPostgres } from '@/features/database';

export type DdlState = { state: 'idle' } | { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; text: string };

const OPEN_LABEL = 'Open in a new console, pre-filled with this DDL';
const EDITOR_OPTIONS = { readOnly: true, lineNumbers: 'on', domReadOnly: true } as const;

export function DdlView({ ddl, onRetry, onCopy, onOpenConsole }: { ddl: DdlState; onRetry: () => void; onCopy: (text: string) => void; onOpenConsole: (text: string) => void }) {
  const text = ddl.state === 'ready' ? ddl.text : null;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, height: 34, flexShrink: 0, borderBottom: '1px solid var(--color-border)' }} role="toolbar" aria-label="DDL actions">
        <Button size="small" startIcon={<Copy size={13} />} disabled={text === null} onClick={() => text !== null && onCopy(text)} sx={{ fontSize: 'var(--text-sm)' }}>
          Copy DDL
        </Button>
        <Tooltip title={OPEN_LABEL}>
          <span>
            <Button size="small" aria-label={OPEN_LABEL} startIcon={<SquareTerminal size={13} />} disabled={text === null} onClick={() => text !== null && onOpenConsole(text)} sx={{ fontSize: 'var(--text-sm)' }}>
              Open in a new console
            </Button>
          </span>
        </Tooltip>
      </Box>
      {(ddl.state === 'loading' || ddl.state === 'idle') && (
        <Box sx={{ flex: 1, display: 'grid', placeItems: 'center' }}>
          <CircularProgress size={20} aria-label="Loading DDL" />
        </Box>
      )}
      {ddl.state === 'failed' && (
        <Box sx={{ p: 2, display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 1 }}>
          <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{ddl.error}</Typography>
          <Button size="small" variant="outlined" onClick={onRetry}>
            Retry
          </Button>
        </Box>
      )}
      {text !== null && (
        <Box sx={{ flex: 1, minHeight: 0, display: 'flex' }}>
          <CodeEditor value={text} language="sql" options={EDITOR_OPTIONS} onReady={highlightPostgres} ariaLabel="DDL text" minHeight={120} />
        </Box>
      )}
    </Box>
  );
}
