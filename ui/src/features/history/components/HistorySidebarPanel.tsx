import { useState } from 'react';
import { Box, Button, ButtonBase, IconButton, Tooltip, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { ConfirmDialog } from '@/components/AppDialog';
import { useHistoryStore, type HistoryEntry } from '@/stores/useHistoryStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { historyTabFields } from '../model/historyEntries';

// The History module of the sidebar: the 30 newest sends, each reopened in a
// new tab of the kind it was sent as, deleted one by one or all at once.

const SHOWN = 30;

export function openEntry(e: HistoryEntry) {
  useRequestTabsStore.getState().openTab(historyTabFields(e));
  useUiStore.getState().setActiveView('request');
}

function HistoryRowItem({ entry }: { entry: HistoryEntry }) {
  return (
    <Box
      data-testid="history-entry"
      sx={{
        position: 'relative',
        '&:hover .history-delete, &:focus-within .history-delete': { opacity: 1 },
        '&:hover': { backgroundColor: 'var(--color-hover)' },
      }}
    >
      <ButtonBase
        onClick={() => openEntry(entry)}
        sx={{ display: 'block', width: '100%', textAlign: 'left', pl: 1.5, pr: 4.5, py: 0.75, '&.Mui-focusVisible': { outline: '2px solid var(--color-focus, var(--color-primary))', outlineOffset: -2 } }}
      >
        <Typography sx={{ fontSize: 'var(--text-xs)', fontWeight: 500, color: 'var(--color-text-muted)' }}>{entry.request.method}</Typography>
        <Typography noWrap sx={{ fontSize: 'var(--text-sm)' }}>
          {entry.request.url}
        </Typography>
      </ButtonBase>
      <Tooltip title="Delete">
        <IconButton
          className="history-delete"
          size="small"
          aria-label="Delete history entry"
          onClick={(ev) => {
            ev.stopPropagation();
            useHistoryStore.getState().removeEntry(entry.id);
          }}
          sx={{ position: 'absolute', right: 6, top: '50%', transform: 'translateY(-50%)', opacity: 0, '&:focus-visible': { opacity: 1 } }}
        >
          <Trash2 size={14} />
        </IconButton>
      </Tooltip>
    </Box>
  );
}

export function HistorySidebarPanel() {
  const entries = useHistoryStore((s) => s.entries);
  const recent = entries.slice(0, SHOWN);
  const [confirm, setConfirm] = useState(false);
  return (
    <>
      <Box sx={{ height: 36, display: 'flex', alignItems: 'center', px: 1.5, gap: 1, flexShrink: 0 }}>
        <Typography sx={{ flex: 1, fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)' }}>
          Recent
        </Typography>
        {entries.length > 0 && (
          <Tooltip title="Clear history">
            <Button size="small" variant="text" onClick={() => setConfirm(true)}>
              Clear
            </Button>
          </Tooltip>
        )}
      </Box>
      {recent.length === 0 ? (
        <Typography sx={{ px: 1.5, py: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No history yet.</Typography>
      ) : (
        <Box role="list" aria-label="Request history" sx={{ overflowY: 'auto', minHeight: 0 }}>
          {recent.map((e) => (
            <HistoryRowItem key={e.id} entry={e} />
          ))}
        </Box>
      )}
      <ConfirmDialog
        open={confirm}
        title="Clear history"
        message="Delete the whole request history of this workspace? This cannot be undone."
        confirmLabel="Clear"
        onCancel={() => setConfirm(false)}
        onConfirm={() => {
          setConfirm(false);
          const ws = useWorkspaceStore.getState().activeWorkspaceId;
          if (ws) useHistoryStore.getState().clearWorkspaceHistory(ws);
        }}
      />
    </>
  );
}
