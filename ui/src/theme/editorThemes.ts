import type * as Monaco from 'monaco-editor';
import { getPalette, type ThemeMode } from './palette';

// The code editor's two named themes and the option set every editor starts
// from; every code, script, body and SQL editor goes through these.

type Rule = [token: string, dark: string, light: string, style?: string];
const RULES: Rule[] = [
  ['keyword', '569cd6', '0000ff', 'bold'],
  ['string', 'ce9178', 'a31515'],
  ['string.escape', 'd7ba7d', 'b5883d'],
  ['comment', '6a9955', '008000', 'italic'],
  ['number', 'b5cea8', '098658'],
  ['regexp', 'd16969', '811f3f'],
  ['type', '4ec9b0', '267f99'],
  ['class', '4ec9b0', '267f99'],
  ['function', 'dcdcaa', '795e26'],
  ['variable', '9cdcfe', '001080'],
  ['variable.parameter', '9cdcfe', '001080'],
  ['operator', 'd4d4d4', '000000'],
  ['delimiter', 'd4d4d4', '000000'],
  ['tag', '569cd6', '800000'],
  ['attribute.name', '9cdcfe', 'e50000'],
  ['attribute.value', 'ce9178', '0451a5'],
];

export type EditorThemeName = 'brevane-dark' | 'brevane-light';

export function editorThemeData(mode: ThemeMode): Monaco.editor.IStandaloneThemeData {
  const dark = mode === 'dark';
  return {
    base: dark ? 'vs-dark' : 'vs',
    inherit: true,
    rules: RULES.map(([token, d, l, fontStyle]) => ({ token, foreground: dark ? d : l, ...(fontStyle ? { fontStyle } : {}) })),
    colors: { 'editor.background': getPalette(mode).editor, 'editor.foreground': dark ? '#d4d4d4' : '#000000' },
  };
}

export function defineEditorThemes(monaco: typeof Monaco): void {
  monaco.editor.defineTheme('brevane-dark', editorThemeData('dark'));
  monaco.editor.defineTheme('brevane-light', editorThemeData('light'));
}

export function editorThemeFor(mode: ThemeMode): EditorThemeName {
  return mode === 'light' ? 'brevane-light' : 'brevane-dark';
}

export type EditorOptions = Monaco.editor.IStandaloneEditorConstructionOptions;

const DEFAULT_OPTIONS: EditorOptions = {
  minimap: { enabled: false },
  fontSize: 12,
  lineNumbers: 'on',
  scrollBeyondLastLine: false,
  wordWrap: 'on',
  automaticLayout: true,
  tabSize: 2,
  suggest: { showKeywords: true, showSnippets: true, showFunctions: true, showVariables: true },
  suggestLineHeight: 22,
  suggestFontSize: 12,
  quickSuggestions: { other: true, strings: true, comments: false },
};

/** The default options overlaid, one level deep, with the given overrides. */
export function editorOptions(overrides: EditorOptions = {}): EditorOptions {
  return { ...DEFAULT_OPTIONS, ...overrides };
}

export function editorLanguageOf(language: string): string {
  return language === 'text' ? 'plaintext' : language;
}
