import { useState } from 'react';
import { Box, Button, MenuItem, Select, Typography } from '@mui/material';
import { Play, Trash2 } from 'lucide-react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { CodeEditor } from '@/components/codeEditor';
import { runScript } from '../scriptRunner';
import { PanelHeader } from './PanelHeader';

export const STARTER_SCRIPT = '// Write your script here\nconsole.log("Hello, Brevane!");\n';
export const CODE_LANGUAGES: [string, string][] = [
  ['javascript', 'JavaScript'],
  ['typescript', 'TypeScript'],
  ['json', 'JSON'],
  ['html', 'HTML'],
  ['css', 'CSS'],
  ['xml', 'XML'],
  ['plaintext', 'Plain Text'],
];

export function CodePanel({ tab, updateTab }: TabPanelProps) {
  const meta = tab.meta ?? {};
  const code = typeof meta.codeContent === 'string' ? meta.codeContent : STARTER_SCRIPT;
  const language = typeof meta.codeLanguage === 'string' ? meta.codeLanguage : 'javascript';
  const output = Array.isArray(meta.codeOutput) ? (meta.codeOutput as string[]) : [];
  const [running, setRunning] = useState(false);
  const set = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });

  const run = async () => {
    setRunning(true);
    const lines = await runScript(code);
    setRunning(false);
    // The tab may have changed meanwhile: merge into its current meta.
    updateTab(tab.id, { meta: { ...tab.meta, codeContent: code, codeOutput: lines } });
  };

  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <PanelHeader>
        <Select size="small" value={language} onChange={(e) => set({ codeLanguage: e.target.value })} inputProps={{ 'aria-label': 'Language' }} sx={{ minWidth: 140 }}>
          {CODE_LANGUAGES.map(([value, label]) => (
            <MenuItem key={value} value={value}>
              {label}
            </MenuItem>
          ))}
        </Select>
        {language === 'javascript' && (
          <Button variant="contained" size="small" startIcon={<Play size={14} />} disabled={running} onClick={() => void run()}>
            Run
          </Button>
        )}
      </PanelHeader>
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <CodeEditor
          value={code}
          language={language}
          ariaLabel="Script"
          options={{ padding: { top: 8, bottom: 8 }, lineNumbers: 'on' }}
          onChange={(v) => set({ codeContent: v })}
        />
      </Box>
      {output.length > 0 && (
        <Box data-testid="code-output" sx={{ minHeight: 60, maxHeight: 180, flexShrink: 0, display: 'flex', flexDirection: 'column', borderTop: '1px solid var(--color-border)', backgroundColor: 'var(--color-editor)' }}>
          <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, py: 0.5 }}>
            <Typography sx={{ flex: 1, fontSize: 'var(--text-xs)', fontWeight: 600, color: 'var(--color-text-muted)' }}>Output</Typography>
            <Button size="small" variant="text" startIcon={<Trash2 size={12} />} onClick={() => set({ codeOutput: [] })}>
              Clear
            </Button>
          </Box>
          <Box component="pre" sx={{ m: 0, px: 1.5, pb: 1, overflow: 'auto', fontFamily: 'var(--font-mono)', fontSize: '0.8rem', whiteSpace: 'pre-wrap' }}>
            {output.join('\n')}
          </Box>
        </Box>
      )}
    </Box>
  );
}
