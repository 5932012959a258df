import { useMemo, useRef } from 'react';
import { Box, IconButton, Tooltip } from '@mui/material';
import { Columns2, Eye, Pencil } from 'lucide-react';
import { CodeEditor, type EditorCompletion } from '@/components/codeEditor';
import { MarkdownView } from '@/components/MarkdownView';
import { docsCompletion, resolveDocsText, type RequestContextTab, type VariableMap } from '@/services/variables/engine';

// A request's documentation: its Markdown source, the rendered text with the
// request's own facts ({{$request.url}}, its headers as a table, …) and the
// variables filled in, or both side by side.

export type DocsViewMode = 'edit' | 'preview' | 'split';

const MODES: { mode: DocsViewMode; title: string; Icon: typeof Pencil }[] = [
  { mode: 'edit', title: 'Edit', Icon: Pencil },
  { mode: 'preview', title: 'Preview', Icon: Eye },
  { mode: 'split', title: 'Edit and preview', Icon: Columns2 },
];

export function docsViewModeOf(value: unknown): DocsViewMode {
  return value === 'edit' || value === 'split' ? value : 'preview';
}

export function RequestDocsEditor(props: {
  content: string;
  onContentChange: (text: string) => void;
  viewMode: DocsViewMode;
  onViewModeChange: (mode: DocsViewMode) => void;
  /** The request whose facts the preview and the completion offer. */
  tab?: RequestContextTab;
  envVars: VariableMap;
  readOnly?: boolean;
}) {
  const { content, viewMode, tab, envVars } = props;
  // The completion source is made once for the editor; it reads the newest map.
  const mapRef = useRef(envVars);
  mapRef.current = envVars;
  const completion = useMemo(
    () => ({
      triggerCharacters: ['{', '$'],
      provide: (text: string, offset: number): EditorCompletion | null => {
        const found = docsCompletion(text, offset, mapRef.current);
        if (!found || found.items.length === 0) return null;
        return {
          from: found.from,
          to: found.to,
          items: found.items.map((item) => ({ label: `{{${item.name}}}`, kind: 'variable', detail: item.description, insertText: found.closes ? `${item.name}}}` : item.name })),
        };
      },
    }),
    [mapRef],
  );
  const rendered = useMemo(() => (tab ? resolveDocsText(content, tab, envVars) : content), [content, tab, envVars]);
  const editor = (
    <Box sx={{ flex: 1, minWidth: 0, display: 'flex', border: '1px solid var(--color-border)' }}>
      <CodeEditor
        value={content}
        language="markdown"
        options={{ readOnly: props.readOnly, lineNumbers: 'on', wordWrap: 'on' }}
        onChange={props.onContentChange}
        completion={completion}
        minHeight={150}
        ariaLabel="Documentation"
      />
    </Box>
  );
  const preview = (
    <Box data-testid="docs-preview" sx={{ flex: 1, minWidth: 0, minHeight: 150, border: '1px solid var(--color-border)', overflow: 'auto' }}>
      <MarkdownView text={rendered} />
    </Box>
  );
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', justifyContent: 'flex-end', gap: 0.25 }} role="group" aria-label="Documentation view">
        {MODES.map(({ mode, title, Icon }) => (
          <Tooltip key={mode} title={title}>
            <IconButton
              size="small"
              aria-label={title}
              aria-pressed={viewMode === mode}
              onClick={() => props.onViewModeChange(mode)}
              sx={{ borderRadius: 1, color: viewMode === mode ? 'primary.main' : 'text.secondary', backgroundColor: viewMode === mode ? 'var(--color-hover)' : 'transparent' }}
            >
              <Icon size={15} />
            </IconButton>
          </Tooltip>
        ))}
      </Box>
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex', gap: 1 }}>
        {viewMode !== 'preview' && editor}
        {viewMode !== 'edit' && preview}
      </Box>
    </Box>
  );
}
