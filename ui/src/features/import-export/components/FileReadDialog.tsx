import { Box, Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useImportExportStore } from '../useImportExportStore';

/** Asked when a send names local files that nobody chose on this machine (an import's, a team's). */
export function FileReadDialog() {
  const q = useImportExportStore((s) => s.fileQuestion);
  return (
    <AppDialog
      open={!!q}
      onClose={() => q?.answer(false)}
      width="xs"
      title="Send a local file?"
      footer={
        <>
          <Button variant="outlined" autoFocus onClick={() => q?.answer(false)}>
            Don't send
          </Button>
          <Button variant="contained" color="warning" onClick={() => q?.answer(true)}>
            Send the file
          </Button>
        </>
      }
    >
      <Typography variant="body2" sx={{ color: 'text.primary', mb: 1 }}>
        "{q?.requestName}" would upload these files, which were not chosen in Brevane on this computer:
      </Typography>
      <Box component="ul" sx={{ m: 0, pl: 2.5 }}>
        {q?.paths.map((p) => (
          <li key={p}>
            <Box component="code" sx={{ fontFamily: 'var(--font-mono)', fontSize: 12, wordBreak: 'break-all' }}>
              {p}
            </Box>
          </li>
        ))}
      </Box>
      <Typography variant="body2" sx={{ color: 'var(--color-text-muted)', mt: 1 }}>
        Once you allow a file here, sends from this computer read it without asking again.
      </Typography>
    </AppDialog>
  );
}
