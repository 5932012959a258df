import { Box, Button, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useToolConsentStore } from '../consent';

/** The oldest open question of an assistant's tool, for the user to allow or refuse. */
export function ConsentDialog() {
  const question = useToolConsentStore((s) => s.questions[0]);
  if (!question) return null;
  const answer = (yes: boolean) => useToolConsentStore.getState().answer(question.id, yes);
  const seconds = Math.max(0, Math.round((question.until - Date.now()) / 1000));
  return (
    <Box component="span" onClick={(e) => e.stopPropagation()}>
      <AppDialog
        open
        onClose={() => answer(false)}
        title={question.title}
        width="sm"
        footer={
          <>
            <Button variant="outlined" onClick={() => answer(false)}>
              {question.declineLabel}
            </Button>
            <Button variant="contained" onClick={() => answer(true)}>
              {question.confirmLabel}
            </Button>
          </>
        }
      >
        <Typography variant="body2" sx={{ mb: 1.5 }}>
          {question.message}
        </Typography>
        <Box component="dl" sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 2, rowGap: 0.5, m: 0 }}>
          {question.details.map(([label, value]) => (
            <Box key={label} sx={{ display: 'contents' }}>
              <Typography component="dt" variant="body2" sx={{ color: 'text.secondary' }}>
                {label}
              </Typography>
              <Typography component="dd" variant="body2" sx={{ m: 0, fontFamily: 'var(--font-mono)', wordBreak: 'break-all' }}>
                {value}
              </Typography>
            </Box>
          ))}
        </Box>
        <Typography variant="caption" sx={{ display: 'block', mt: 1.5, color: 'text.secondary' }}>
          Without an answer within {seconds} s, nothing is published.
        </Typography>
      </AppDialog>
    </Box>
  );
}
