import { useEffect, useRef, useState } from 'react';
import { Box, CircularProgress } from '@mui/material';
import type * as Monaco from 'monaco-editor';
import { useUiStore } from '@/stores/useUiStore';
import { defineEditorThemes, editorLanguageOf, editorOptions, editorThemeFor, type EditorOptions } from '@/theme/editorThemes';
import { loadMonaco } from './loadMonaco';

/** What an editor offers at the caret: the names, and the stretch of text (offsets) a choice replaces. */
export interface EditorCompletion {
  from: number;
  to: number;
  items: EditorCompletionItem[];
  /** The editor narrows the offers to those matching the typed word (by default every offer stays). */
  filterByTyped?: boolean;
}

export interface EditorCompletionItem {
  label: string;
  insertText: string;
  detail?: string;
  /** The icon; a variable when not given. */
  kind?: 'keyword' | 'interface' | 'class' | 'field' | 'function' | 'variable';
  /** The order among the offers; the order given when no item has one. */
  sortText?: string;
  /** The insert text is a snippet ("$0" marks where the caret goes). */
  snippet?: boolean;
}

const ITEM_KINDS = { keyword: 'Keyword', interface: 'Interface', class: 'Class', field: 'Field', function: 'Function', variable: 'Variable' } as const;

/**
 * The code editor of every code, script, body and SQL field. The editor's
 * code loads on first use, so the start of the UI never waits for it.
 */
export function CodeEditor(props: {
  value: string;
  onChange?: (value: string) => void;
  language: string;
  options?: EditorOptions;
  minHeight?: number;
  ariaLabel?: string;
  /** Completion of this editor only, asked on the trigger characters and while typing. */
  completion?: { triggerCharacters: string[]; provide: (text: string, offset: number) => EditorCompletion | null | Promise<EditorCompletion | null> };
  /** Called once the editor exists, for owners that decorate it or bind keys; the answer runs when it goes. */
  onReady?: (editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco) => void | (() => void);
}) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const monacoRef = useRef<typeof Monaco | null>(null);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  const completion = useRef(props.completion);
  completion.current = props.completion;
  const onReady = useRef(props.onReady);
  const theme = useUiStore((s) => s.theme);
  const [failed, setFailed] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const initial = useRef({ value: props.value, language: props.language, options: props.options, theme });

  useEffect(() => {
    let disposed = false;
    let sized: ResizeObserver | null = null;
    let provider: { dispose(): void } | null = null;
    let readyCleanup: void | (() => void);
    loadMonaco().then(
      (monaco) => {
        if (disposed || !host.current) return;
        monacoRef.current = monaco;
        defineEditorThemes(monaco);
        const i = initial.current;
        const ed = monaco.editor.create(host.current, {
          ...editorOptions(i.options),
          value: i.value,
          language: editorLanguageOf(i.language),
          theme: editorThemeFor(i.theme),
          ariaLabel: props.ariaLabel,
          // Laid out here instead: an editor of a tab kept hidden is skipped by the renderer and does no layout.
          automaticLayout: false,
        });
        ed.onDidChangeModelContent(() => onChange.current?.(ed.getValue()));
        if (completion.current) {
          // Providers are per language for every editor; this one answers only for its own.
          provider = monaco.languages.registerCompletionItemProvider(editorLanguageOf(i.language), {
            triggerCharacters: completion.current.triggerCharacters,
            provideCompletionItems: async (model, position) => {
              const own = ed.getModel();
              const found = own === model ? await completion.current?.provide(model.getValue(), model.getOffsetAt(position)) : null;
              if (!found || found.items.length === 0) return { suggestions: [] };
              const start = model.getPositionAt(found.from);
              const end = model.getPositionAt(found.to);
              const range = new monaco.Range(start.lineNumber, start.column, end.lineNumber, end.column);
              return {
                suggestions: found.items.map((item, k) => ({
                  label: item.label,
                  detail: item.detail,
                  insertText: item.insertText,
                  kind: monaco.languages.CompletionItemKind[ITEM_KINDS[item.kind ?? 'variable']],
                  insertTextRules: item.snippet ? monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet : undefined,
                  range,
                  // Kept in the order given, whatever the typed text, unless the items say their order.
                  sortText: item.sortText ?? String(k).padStart(4, '0'),
                  filterText: found.filterByTyped ? undefined : model.getValueInRange(range),
                })),
              };
            },
          });
        }
        const el = host.current;
        sized = new ResizeObserver(() => {
          if (el.isConnected && el.offsetWidth > 0) ed.layout();
        });
        sized.observe(el);
        editor.current = ed;
        readyCleanup = onReady.current?.(ed, monaco);
        setReady(true);
      },
      (err) => setFailed(String(err)),
    );
    return () => {
      disposed = true;
      sized?.disconnect();
      provider?.dispose();
      if (typeof readyCleanup === 'function') readyCleanup();
      editor.current?.dispose();
      editor.current = null;
    };
    // The editor is created once; later prop changes are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    monacoRef.current?.editor.setTheme(editorThemeFor(theme));
  }, [theme, ready]);

  useEffect(() => {
    const ed = editor.current;
    const model = ed?.getModel();
    if (ed && model && monacoRef.current) monacoRef.current.editor.setModelLanguage(model, editorLanguageOf(props.language));
  }, [props.language, ready]);

  useEffect(() => {
    const ed = editor.current;
    if (ed && ed.getValue() !== props.value) ed.setValue(props.value);
  }, [props.value, ready]);

  return (
    <Box sx={{ position: 'relative', flex: 1, minHeight: props.minHeight ?? 200, height: '100%' }}>
      <Box ref={host} data-testid="code-editor" sx={{ position: 'absolute', inset: 0 }} />
      {!ready && !failed && (
        <Box sx={{ position: 'absolute', inset: 0, display: 'grid', placeItems: 'center' }}>
          <CircularProgress size={20} />
        </Box>
      )}
      {failed && (
        <Box sx={{ position: 'absolute', inset: 0, p: 2, color: 'error.main', fontSize: 'var(--text-sm)' }}>
          The code editor could not be loaded: {failed}
        </Box>
      )}
    </Box>
  );
}
