import { useEffect } from 'react';
import { Box, Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { tabLabel, usePendingEditsDialogStore, useTxCloseDialogStore, useUnsavedTabsDialogStore } from './closeGuards';

export function TxCloseDialog() {
  const { isOpen, subject, respond } = useTxCloseDialogStore();
  return (
    <AppDialog
      open={isOpen}
      onClose={() => respond('cancel')}
      title="Transaction in progress"
      width="xs"
      footer={
        <>
          <Button variant="outlined" onClick={() => respond('cancel')}>Cancel</Button>
          <Button variant="outlined" color="warning" onClick={() => respond('rollback')}>Rollback</Button>
          <Button variant="contained" onClick={() => respond('commit')}>Commit</Button>
        </>
      }
    >
      <Typography variant="body2">
        {subject ? `"${subject.name}"` : 'This console'} has an open transaction. Commit it, roll it back, or cancel to keep
        the console open.
      </Typography>
    </AppDialog>
  );
}

export function PendingEditsDialog() {
  const { isOpen, subject, respond } = usePendingEditsDialogStore();
  return (
    <AppDialog
      open={isOpen}
      onClose={() => respond('cancel')}
      title="Unsaved changes"
      width="xs"
      footer={
        <>
          <Button variant="outlined" onClick={() => respond('cancel')}>Cancel</Button>
          <Button variant="outlined" color="warning" onClick={() => respond('discard')}>Discard</Button>
          <Button variant="contained" onClick={() => respond('submit')}>Submit</Button>
        </>
      }
    >
      <Typography variant="body2">
        {subject ? `"${subject.name}"` : 'This tab'} has pending row edits that haven't been submitted. Submit them, discard
        them, or cancel to keep the tab open.
      </Typography>
    </AppDialog>
  );
}

export function UnsavedTabsDialog() {
  const { isOpen, subject, respond } = useUnsavedTabsDialogStore();
  const tabs = subject ?? [];

  // Enter saves and Escape cancels wherever the focus is, before any other handler.
  useEffect(() => {
    if (!isOpen || tabs.length === 0) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      respond(e.key === 'Enter' ? 'save' : 'cancel');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [isOpen, tabs.length, respond]);

  if (tabs.length === 0) return null;
  const one = tabs.length === 1;
  return (
    <AppDialog
      open={isOpen}
      onClose={() => respond('cancel')}
      title={one ? 'Unsaved changes' : `${tabs.length} unsaved tabs`}
      width="xs"
      footer={
        <>
          <Button variant="outlined" onClick={() => respond('cancel')}>Cancel</Button>
          <Button variant="outlined" onClick={() => respond('discard')}>{one ? 'Discard changes' : 'Discard all'}</Button>
          <Button variant="contained" onClick={() => respond('save')}>{one ? 'Save' : 'Save all'}</Button>
        </>
      }
    >
      {one ? (
        <Typography variant="body2">Save changes to "{tabLabel(tabs[0])}"?</Typography>
      ) : (
        <>
          <Typography variant="body2" sx={{ mb: 1 }}>These tabs have unsaved changes:</Typography>
          <Box component="ul" sx={{ m: 0, pl: 2.5, maxHeight: 280, overflow: 'auto', fontSize: 'var(--text-sm)' }}>
            {tabs.map((t) => (
              <li key={t.id}>{tabLabel(t)}</li>
            ))}
          </Box>
        </>
      )}
    </AppDialog>
  );
}
