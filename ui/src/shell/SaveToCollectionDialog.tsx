import { Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useSaveToCollectionStore } from './actions';

// Lists the folders of the collection tree to save an unbound tab into. The
// tree comes with the collections area; until then there is nothing to choose.
export function SaveToCollectionDialog() {
  const open = useSaveToCollectionStore((s) => s.open);
  const setOpen = useSaveToCollectionStore((s) => s.setOpen);
  return (
    <AppDialog
      open={open}
      onClose={() => setOpen(false)}
      title="Save to collection"
      width="sm"
      footer={
        <>
          <Button variant="outlined" onClick={() => setOpen(false)}>Cancel</Button>
          <Button variant="contained" disabled>Save</Button>
        </>
      }
    >
      <Typography variant="body2" sx={{ mb: 1.5 }}>Choose a collection or folder to save this item to.</Typography>
      <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
        No collection or folder. Create one via New → New collection.
      </Typography>
    </AppDialog>
  );
}
