import { Box, IconButton, Tooltip, Typography } from '@mui/material';
import { Columns2, Eye, Pencil } from 'lucide-react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { CodeEditor } from '@/components/codeEditor';
import { MarkdownView } from '@/components/MarkdownView';
import { PanelHeader } from './PanelHeader';

type Mode = 'edit' | 'preview' | 'split';
const MODES: [Mode, string, typeof Pencil][] = [
  ['edit', 'Edit', Pencil],
  ['preview', 'Preview', Eye],
  ['split', 'Split', Columns2],
];

export function MarkdownPanel({ tab, updateTab }: TabPanelProps) {
  const meta = tab.meta ?? {};
  const text = typeof meta.markdownContent === 'string' ? meta.markdownContent : '';
  const mode = (['edit', 'preview', 'split'].includes(meta.markdownViewMode as string) ? meta.markdownViewMode : 'split') as Mode;
  const set = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <PanelHeader>
        <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)', mr: 1 }}>Markdown</Typography>
        {MODES.map(([m, label, Icon]) => (
          <Tooltip key={m} title={label}>
            <IconButton size="small" aria-label={label} aria-pressed={mode === m} onClick={() => set({ markdownViewMode: m })} sx={{ color: mode === m ? 'primary.main' : undefined }}>
              <Icon size={16} />
            </IconButton>
          </Tooltip>
        ))}
      </PanelHeader>
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex' }}>
        {mode !== 'preview' && (
          <Box sx={{ flex: 1, minWidth: 0, display: 'flex', borderRight: mode === 'split' ? '1px solid var(--color-border)' : 'none' }}>
            <CodeEditor
              value={text}
              language="markdown"
              ariaLabel="Markdown text"
              options={{ padding: { top: 16, bottom: 16 }, lineNumbers: 'on', wordWrap: 'on' }}
              onChange={(v) => set({ markdownContent: v })}
            />
          </Box>
        )}
        {mode !== 'edit' && (
          <Box sx={{ flex: 1, minWidth: 0 }} data-testid="markdown-preview">
            <MarkdownView text={text} emptyText="Start writing markdown content…" />
          </Box>
        )}
      </Box>
    </Box>
  );
}

