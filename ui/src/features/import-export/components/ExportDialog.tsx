import { useEffect, useState } from 'react';
import { Alert, Box, Button, Checkbox, FormControlLabel, Radio, RadioGroup, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { exportPostmanToFile, exportToFile, preparePostmanExport, type PostmanExport } from '../importService';
import { omissionTexts } from '../model/postman';
import { useImportExportStore } from '../useImportExportStore';

type Format = 'brevane' | 'postman';

/** The collection tree's "Export": the format, and whether secrets go into the file. */
export function ExportDialog() {
  const target = useImportExportStore((s) => s.exportTarget);
  const close = useImportExportStore((s) => s.closeExport);
  const [format, setFormat] = useState<Format>('brevane');
  const [secrets, setSecrets] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The Postman file is prepared when that format is chosen, so the dialog can
  // say what it leaves out before anything is written.
  const [prepared, setPrepared] = useState<PostmanExport | null>(null);
  const nodeId = target?.nodeId;
  useEffect(() => {
    setPrepared(null);
    if (format !== 'postman' || !nodeId) return;
    let live = true;
    preparePostmanExport({ mode: 'subtree', rootId: nodeId }).then(
      (p) => live && setPrepared(p),
      (err: unknown) => live && setError(err instanceof Error ? err.message : String(err)),
    );
    return () => {
      live = false;
    };
  }, [format, nodeId]);
  const leftOut = prepared ? omissionTexts(prepared.omissions) : [];

  const done = () => {
    setError(null);
    setSecrets(false);
    close();
  };
  const run = async () => {
    if (!target) return;
    setBusy(true);
    setError(null);
    try {
      const selection = { mode: 'subtree' as const, rootId: target.nodeId };
      const answer =
        format === 'postman'
          ? await exportPostmanToFile(prepared ?? (await preparePostmanExport(selection)))
          : await exportToFile(selection, { includeSecrets: secrets });
      if (answer === 'saved') done();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AppDialog
      open={!!target}
      onClose={done}
      disableClose={busy}
      width="xs"
      title={`Export "${target?.name ?? ''}"`}
      footer={
        <>
          <Button variant="outlined" disabled={busy} onClick={done}>
            Cancel
          </Button>
          <Button variant="contained" disabled={busy || (format === 'postman' && !prepared)} onClick={() => void run()}>
            Export
          </Button>
        </>
      }
    >
      {error && (
        <Alert severity="error" sx={{ mb: 1.5 }} role="alert">
          {error}
        </Alert>
      )}
      <RadioGroup value={format} onChange={(e) => setFormat(e.target.value as Format)} aria-label="Export format">
        <FormControlLabel value="brevane" control={<Radio size="small" />} label="Brevane (.brevane.json)" />
        <FormControlLabel value="postman" control={<Radio size="small" />} label="Postman collection v2.1" />
      </RadioGroup>
      <Box sx={{ mt: 1, pl: 0.5 }}>
        {format === 'brevane' ? (
          <FormControlLabel
            control={<Checkbox size="small" checked={secrets} onChange={(e) => setSecrets(e.target.checked)} />}
            label="Include secrets"
          />
        ) : null}
        <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
          {format === 'brevane'
            ? secrets
              ? 'Tokens, passwords, credential headers and secret variable values are written into the file as they are.'
              : 'Tokens, passwords, credential headers (Authorization, Cookie, API keys) and secret variable values are left empty; {{variable}} references are kept, and a secret value found elsewhere is written as [REDACTED].'
            : 'Methods, URLs, enabled headers and query parameters, raw bodies and request settings.'}
        </Typography>
        {format === 'postman' && prepared && (
          <Alert severity={leftOut.length > 0 ? 'warning' : 'info'} sx={{ mt: 1.5 }} data-testid="postman-export-left-out">
            {leftOut.length > 0 ? (
              <>
                Not written to the Postman file:
                <Box component="ul" sx={{ m: 0, mt: 0.5, pl: 2.5 }} aria-label="Left out of the Postman file">
                  {leftOut.map((t) => (
                    <li key={t}>{t}</li>
                  ))}
                </Box>
              </>
            ) : (
              'Nothing in this collection is left out of the Postman file.'
            )}
          </Alert>
        )}
      </Box>
    </AppDialog>
  );
}
