import { Box, Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { MarkdownContent } from '@/components/MarkdownView';
import { runUpdate } from './updateService';
import { useUpdateStore } from './useUpdateStore';

const longDate = (text: string | null): string | null => {
  if (!text) return null;
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
};

export function UpdateDialog() {
  const { version, notes, publishedAt, currentVersion, dialogOpen, mandatory, closeDialog } = useUpdateStore();
  if (!version) return null;
  const caption = [
    longDate(publishedAt),
    currentVersion ? `Current version v${currentVersion} → v${version}` : null,
  ].filter(Boolean);
  const text = notes && notes.trim() ? notes : 'Bug fixes and improvements.';
  return (
    <AppDialog
      open={dialogOpen}
      onClose={closeDialog}
      width="sm"
      title={`Update available (v${version})`}
      footer={
        <>
          {!mandatory && <Button onClick={closeDialog}>Later</Button>}
          <Button
            variant="contained"
            onClick={() => {
              closeDialog();
              void runUpdate();
            }}
          >
            Update now
          </Button>
        </>
      }
    >
      <Typography sx={{ fontSize: 15, fontWeight: 600, color: 'text.primary' }}>Brevane {version}</Typography>
      {caption.length > 0 && (
        <Typography sx={{ fontSize: 12, color: 'var(--color-text-muted)', mt: '2px' }}>{caption.join(' · ')}</Typography>
      )}
      <Box sx={{ mt: '12px', fontSize: 14, maxHeight: 360, overflow: 'auto' }}>
        <MarkdownContent text={text} />
      </Box>
    </AppDialog>
  );
}
