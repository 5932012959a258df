import { useState } from 'react';
import { Box, Button, Checkbox, FormControlLabel, TextField, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { dialogTitle } from '../model/payload';
import { copyReport, dismissReport, revealLog, sendFromDialog, setAutoSendSetting, setCommentText } from '../crashReportService';
import { useCrashReportStore } from '../useCrashReportStore';

const mono = {
  fontFamily: 'var(--font-mono)',
  fontSize: 12,
  lineHeight: 1.5,
};

const box = {
  ...mono,
  m: 0,
  p: '8px 10px',
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
  overflow: 'auto',
  borderRadius: '6px',
  border: '1px solid',
  borderColor: 'divider',
  backgroundColor: 'var(--color-surface-2)',
  color: 'text.primary',
} as const;

/** The crash report of one failure: read it, comment, send, copy or dismiss it. */
export function CrashReportDialog() {
  const { dialogOpen, draft, payload, comment, autoSend, status, error, duplicateCount, canSend } = useCrashReportStore();
  const [tailShown, setTailShown] = useState(false);
  if (!dialogOpen || !payload || !draft) return null;
  const sending = status === 'sending';
  const facts = [
    `Version ${payload.appVersion} \u00b7 ${payload.os}/${payload.arch}`,
    payload.accountId ? `Account ${payload.accountId}` : null,
    payload.workspaceId ? `Workspace ${payload.workspaceId}` : null,
    payload.serverHost ? `Server ${payload.serverHost}` : null,
  ].filter(Boolean);
  const close = () => {
    setTailShown(false);
    void dismissReport();
  };
  const footer = canSend ? (
    <>
      <Button disabled={sending} onClick={close}>
        Don&apos;t send
      </Button>
      <Button variant="contained" disabled={sending} onClick={() => void sendFromDialog()}>
        {sending ? 'Sending\u2026' : 'Send'}
      </Button>
    </>
  ) : (
    <>
      <Button onClick={() => void copyReport()}>Copy report</Button>
      <Button onClick={() => void revealLog()}>Open log folder</Button>
      <Button variant="contained" onClick={close}>
        Close
      </Button>
    </>
  );
  return (
    <AppDialog open onClose={close} width="md" title={dialogTitle(draft.kind)} disableClose={sending} footer={footer}>
      <Box data-testid="crash-report" sx={{ display: 'flex', flexDirection: 'column', gap: '12px' }}>
        {!canSend && (
          <Typography sx={{ fontSize: 13, color: 'text.secondary' }}>
            Sign in to send this report to Brevane — for now you can copy it or open the log folder.
          </Typography>
        )}
        {duplicateCount > 0 && (
          <Typography sx={{ fontSize: 13, color: 'text.secondary' }}>
            This error happened {duplicateCount + 1} times.
          </Typography>
        )}
        {error && (
          <Typography role="alert" sx={{ fontSize: 13, color: 'error.main' }}>
            {error}
          </Typography>
        )}
        <Box sx={{ ...mono, color: 'var(--color-text-muted)' }}>
          {facts.map((f) => (
            <div key={f}>{f}</div>
          ))}
        </Box>
        <Box component="pre" aria-label="Report summary" sx={{ ...box, maxHeight: 200 }}>
          {payload.summary}
          {payload.stack ? `\n\n${payload.stack}` : ''}
        </Box>
        {payload.logTail !== '' && (
          <Box>
            <Button size="small" variant="text" onClick={() => setTailShown((v) => !v)} sx={{ px: 0.5, minWidth: 0 }}>
              {tailShown ? 'Hide log tail' : 'Show log tail (last 64 KiB, secrets redacted)'}
            </Button>
            {tailShown && (
              <Box component="pre" aria-label="Log tail" sx={{ ...box, maxHeight: 240, mt: '6px' }}>
                {payload.logTail}
              </Box>
            )}
          </Box>
        )}
        <TextField
          label="What were you doing? (optional)"
          multiline
          minRows={2}
          maxRows={4}
          size="small"
          fullWidth
          value={comment}
          disabled={sending}
          onChange={(e) => setCommentText(e.target.value)}
        />
        <FormControlLabel
          control={<Checkbox size="small" checked={autoSend} onChange={(e) => setAutoSendSetting(e.target.checked)} />}
          label={<Typography sx={{ fontSize: 13 }}>Always send crash reports automatically</Typography>}
        />
      </Box>
    </AppDialog>
  );
}
