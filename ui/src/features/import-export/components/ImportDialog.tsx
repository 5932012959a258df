import { useRef, useState, type ReactNode } from 'react';
import { Alert, Box, Button, ButtonBase, TextField, Typography } from '@mui/material';
import { FileCode, FileJson, FileText, ShieldAlert, Terminal, TriangleAlert, Upload } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useUiStore } from '@/stores/useUiStore';
import { useImportExportStore } from '../useImportExportStore';
import { runCurlImport, runFileImport, type ImportSource, type ImportSummary } from '../importRunner';

type Step = 'pick' | 'curl' | 'summary';

const SOURCES: { source: ImportSource | 'curl'; title: string; subtitle: string; Icon: LucideIcon }[] = [
  { source: 'brevane', title: 'Brevane', subtitle: ".json file (Brevane's native export)", Icon: FileJson },
  { source: 'postman', title: 'Postman', subtitle: 'Collection v2.1 / Environment (.json)', Icon: Upload },
  { source: 'insomnia', title: 'Insomnia', subtitle: 'Export format v4 (.json)', Icon: FileCode },
  { source: 'markdown', title: 'Markdown', subtitle: '.md file — opens as a new Markdown doc', Icon: FileText },
  { source: 'curl', title: 'cURL', subtitle: 'Paste command text (not a file)', Icon: Terminal },
];

const ACCEPT: Record<ImportSource, string> = {
  brevane: '.json,application/json',
  postman: '.json,application/json',
  insomnia: '.json,application/json,.yaml,.yml',
  markdown: '.md,.markdown,text/markdown',
};

const NO_WORKSPACE = 'Select or create a workspace before importing.';
const CURL_PLACEHOLDER = `curl -X POST https://api.example.com/items \\
  -H 'Content-Type: application/json' \\
  -d '{}'`;

export function ImportDialog() {
  const open = useImportExportStore((s) => s.importOpen);
  const close = useImportExportStore((s) => s.closeImport);
  const [step, setStep] = useState<Step>('pick');
  const [busy, setBusy] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [summary, setSummary] = useState<ImportSummary | null>(null);
  const source = useRef<ImportSource>('brevane');
  const input = useRef<HTMLInputElement>(null);

  const reset = () => {
    setStep('pick');
    setText('');
    setError(null);
    setSummary(null);
    close();
  };
  const onClose = () => {
    if (!busy) reset();
  };
  const finish = (s: ImportSummary | null) => {
    if (s && s.hasNews) {
      setSummary(s);
      setStep('summary');
    } else reset();
  };
  const run = async (work: () => Promise<ImportSummary | null>) => {
    setBusy(true);
    setError(null);
    try {
      finish(await work());
    } catch (err) {
      console.error('Import failed:', err);
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const pick = (s: ImportSource) => {
    source.current = s;
    setError(null);
    if (input.current) {
      input.current.accept = ACCEPT[s];
      input.current.click();
    }
  };
  const onFile = (e: React.ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    const s = source.current;
    if (s !== 'markdown' && !useWorkspaceStore.getState().activeWorkspaceId) {
      setError(NO_WORKSPACE);
      return;
    }
    void run(async () => {
      const result = await runFileImport(s, file);
      if (s === 'markdown') useUiStore.getState().setActiveView('request');
      return result;
    });
  };
  const importCurl = () => {
    if (!useWorkspaceStore.getState().activeWorkspaceId) {
      setError(NO_WORKSPACE);
      return;
    }
    void run(() => runCurlImport(text));
  };

  let body: ReactNode;
  let footer: ReactNode;
  if (step === 'summary' && summary) {
    body = <SummaryView summary={summary} />;
    footer = (
      <Button variant="contained" onClick={reset} autoFocus>
        Done
      </Button>
    );
  } else if (step === 'curl') {
    body = (
      <>
        <Typography variant="body2" sx={{ color: 'var(--color-text-muted)', mb: 1.5 }}>
          Paste curl commands. Separate multiple blocks with a blank line. Supported: -X, -H, -d, URL.
        </Typography>
        <TextField
          multiline
          minRows={10}
          maxRows={20}
          fullWidth
          autoFocus
          value={text}
          disabled={busy}
          onChange={(e) => setText(e.target.value)}
          placeholder={CURL_PLACEHOLDER}
          slotProps={{ htmlInput: { 'aria-label': 'curl commands', spellCheck: false, style: { fontFamily: 'var(--font-mono)', fontSize: 12 } } }}
        />
      </>
    );
    footer = (
      <>
        <Button variant="outlined" disabled={busy} onClick={() => { setError(null); setStep('pick'); }}>
          Back
        </Button>
        <Button variant="contained" disabled={busy} onClick={importCurl}>
          Import
        </Button>
      </>
    );
  } else {
    body = (
      <>
        <Typography variant="body2" sx={{ color: 'var(--color-text-muted)', mb: 1.5 }}>
          Choose a source: a JSON file (Brevane, Postman, Insomnia), a Markdown file, or pasted cURL.
        </Typography>
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          {SOURCES.map(({ source: s, title, subtitle, Icon }) => (
            <ButtonBase
              key={s}
              disabled={busy}
              onClick={() => (s === 'curl' ? (setError(null), setStep('curl')) : pick(s))}
              sx={{
                justifyContent: 'flex-start',
                gap: 1.5,
                p: '10px 14px',
                borderRadius: 'var(--radius-md, 6px)',
                border: '1px solid var(--color-border)',
                backgroundColor: 'var(--color-surface-1)',
                textAlign: 'left',
                '&:hover': { backgroundColor: 'var(--color-surface-2)' },
                '&.Mui-focusVisible': { outline: '2px solid var(--color-accent)', outlineOffset: 1 },
                '&.Mui-disabled': { opacity: 0.5 },
              }}
            >
              <Box sx={{ color: 'var(--color-text-muted)', display: 'flex' }}>
                <Icon size={18} />
              </Box>
              <Box>
                <Typography sx={{ fontSize: 'var(--text-md)', fontWeight: 600, color: 'text.primary' }}>{title}</Typography>
                <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>{subtitle}</Typography>
              </Box>
            </ButtonBase>
          ))}
        </Box>
        <input ref={input} type="file" hidden data-testid="import-file-input" onChange={onFile} />
      </>
    );
    footer = (
      <Button variant="outlined" disabled={busy} onClick={onClose}>
        Close
      </Button>
    );
  }

  return (
    <AppDialog open={open} onClose={onClose} title={step === 'summary' ? 'Import finished' : 'Import'} width="sm" disableClose={busy} footer={footer}>
      {error && (
        <Alert severity="error" sx={{ mb: 1.5 }} role="alert">
          {error}
        </Alert>
      )}
      {body}
    </AppDialog>
  );
}

function Section({ title, count, children }: { title: string; count?: number; children: ReactNode }) {
  return (
    <Box sx={{ mt: 2 }}>
      <Typography
        component="h3"
        sx={{ fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)', mb: 0.75 }}
      >
        {title}
        {count !== undefined ? ` (${count})` : ''}
      </Typography>
      {children}
    </Box>
  );
}

const listSx = {
  m: 0,
  pl: 2.5,
  maxHeight: 160,
  overflow: 'auto',
  '& li': { fontSize: 'var(--text-sm)', color: 'text.primary', mb: 0.5, wordBreak: 'break-word' },
} as const;

function SummaryView({ summary }: { summary: ImportSummary }) {
  return (
    <Box data-testid="import-summary">
      <Typography variant="body2" sx={{ color: 'text.primary' }}>
        {summary.headline}
      </Typography>
      {summary.notes.map((n) => (
        <Alert key={n} severity="info" sx={{ mt: 1.5 }}>
          {n}
        </Alert>
      ))}
      {summary.security.length > 0 && (
        <Section title="Security" count={summary.security.length}>
          <Alert severity="warning" icon={<ShieldAlert size={18} />} sx={{ mb: 1 }}>
            Some of these requests were written to skip safety checks. A check the import turned off stays off until you turn it on in the request's Settings.
          </Alert>
          <Box component="ul" sx={listSx} aria-label="Security">
            {summary.security.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </Box>
        </Section>
      )}
      {summary.files.length > 0 && (
        <Section title="Local files named by this import" count={summary.files.length}>
          <Alert severity="warning" icon={<TriangleAlert size={18} />} sx={{ mb: 1 }}>
            These requests would upload files from this computer. Sending one asks first.
          </Alert>
          <Box component="ul" sx={listSx} aria-label="Local files">
            {summary.files.map((f) => (
              <li key={`${f.requestId}:${f.key ?? ''}:${f.path}`}>
                <strong>{f.requestName}</strong> — {f.field === 'form-data' ? `file field "${f.key}"` : 'binary body'}:{' '}
                <Box component="code" sx={{ fontFamily: 'var(--font-mono)', fontSize: 12 }}>
                  {f.path}
                </Box>
              </li>
            ))}
          </Box>
        </Section>
      )}
      {summary.unsupported.length > 0 && (
        <Section title="Scripts that will not run as written" count={summary.unsupported.length}>
          <Alert severity="warning" icon={<TriangleAlert size={18} />} sx={{ mb: 1 }}>
            These scripts use members the script sandbox does not have. A test that uses one fails, naming it; a script that uses one outside a test stops there.
          </Alert>
          <Box component="ul" sx={listSx} aria-label="Unsupported in scripts">
            {summary.unsupported.map((u, i) => (
              <li key={i}>
                <strong>{u.owner}</strong> · {u.scriptType === 'pre_request' ? 'pre-request' : 'post-response'}: {u.members.join('; ')}
              </li>
            ))}
          </Box>
        </Section>
      )}
      {summary.scripts.length > 0 && (
        <Section title="Scripts in this import" count={summary.scripts.length}>
          <Typography variant="body2" sx={{ color: 'var(--color-text-muted)', mb: 1 }}>
            They run when their requests are sent. Read them before the first send.
          </Typography>
          <Box sx={{ maxHeight: 220, overflow: 'auto', display: 'flex', flexDirection: 'column', gap: 1 }} aria-label="Imported scripts">
            {summary.scripts.map((s, i) => (
              // A row that hides its overflow would otherwise shrink to its border in the scrolling column.
              <Box key={i} sx={{ border: '1px solid var(--color-border)', borderRadius: 1, overflow: 'hidden', flexShrink: 0 }}>
                <Typography sx={{ fontSize: 'var(--text-sm)', px: 1, py: 0.5, backgroundColor: 'var(--color-surface-1)', color: 'text.primary' }}>
                  <strong>{s.owner}</strong> · {s.scriptType === 'pre_request' ? 'pre-request' : 'post-response'}
                </Typography>
                <Box
                  component="pre"
                  sx={{ m: 0, px: 1, py: 0.75, fontFamily: 'var(--font-mono)', fontSize: 12, whiteSpace: 'pre-wrap', color: 'text.primary', maxHeight: 96, overflow: 'auto' }}
                >
                  {s.content}
                </Box>
              </Box>
            ))}
          </Box>
        </Section>
      )}
      {summary.errors.length > 0 && (
        <Section title="Not imported" count={summary.errors.length}>
          <Box component="ul" sx={{ ...listSx, '& li': { ...listSx['& li'], color: 'var(--color-status-error)' } }} aria-label="Failures">
            {summary.errors.map((e, i) => (
              <li key={i}>
                <strong>{e.nodeName}</strong>: {e.reason}
              </li>
            ))}
          </Box>
        </Section>
      )}
      {summary.droppedDescriptions.length > 0 && (
        <Section title="Descriptions not imported" count={summary.droppedDescriptions.length}>
          <Box component="ul" sx={listSx} aria-label="Descriptions not imported">
            {summary.droppedDescriptions.map((d, i) => (
              <li key={i}>{d}</li>
            ))}
          </Box>
        </Section>
      )}
      {summary.warnings.length > 0 && (
        <Section title="Warnings" count={summary.warnings.length}>
          <Box component="ul" sx={listSx} aria-label="Warnings">
            {summary.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </Box>
        </Section>
      )}
    </Box>
  );
}
