// Highlighting of the console's SQL: the editor's own SQL rules know only the
// plain quoted string, so an escaped quote in E'it\'s' or a quote inside a
// dollar-quoted body ended the string early and everything after it was drawn
// as one. These rules read strings as the statement splitter does.
import type * as Monaco from 'monaco-editor';

type Monarch = Monaco.languages.IMonarchLanguage;
type Rules = Monaco.languages.IMonarchLanguageRule[];

const POSTGRES_STRINGS: Record<string, Rules> = {
  pgStrings: [
    [/[Ee]'/, { token: 'string', next: '@escapeString' }],
    [/\$([A-Za-z_]\w*)?\$/, { token: 'string', next: '@dollarString.$1' }],
  ],
  escapeString: [
    [/[^\\']+/, 'string'],
    [/\\./, 'string'],
    [/\\$/, 'string'],
    [/''/, 'string'],
    [/'/, { token: 'string', next: '@pop' }],
  ],
  // The state's second part is the opening tag; only the same tag closes it.
  dollarString: [
    [/[^$]+/, 'string'],
    [/\$([A-Za-z_]\w*)?\$/, { cases: { '$1==$S2': { token: 'string', next: '@pop' }, '@default': 'string' } }],
    [/\$/, 'string'],
  ],
};

/** The editor's SQL language with PostgreSQL's escape strings and dollar quotes read first. */
export function withPostgresStrings(base: Monarch): Monarch {
  const root = base.tokenizer.root ?? [];
  return { ...base, tokenizer: { ...base.tokenizer, ...POSTGRES_STRINGS, root: [{ include: '@pgStrings' }, ...root] } };
}

let installed: Promise<void> | null = null;

/** Puts the rules in place for the language "sql", once a page. */
export function installPostgresHighlighting(monaco: typeof Monaco): Promise<void> {
  if (installed) return installed;
  const load = () => import('monaco-editor/languages/definitions/sql/sql.js').then((mod: { language: Monarch }) => withPostgresStrings(mod.language));
  // Ours replaces the editor's own loader, which would otherwise put its rules
  // back when its load ends after ours; a language already loaded is replaced below.
  monaco.languages.registerTokensProviderFactory('sql', { create: load });
  installed = load().then(
    (language) => {
      monaco.languages.setMonarchTokensProvider('sql', language);
    },
    (err) => {
      installed = null;
      console.warn('SQL highlighting:', err);
    },
  );
  return installed;
}

/** A code editor's `onReady` for SQL shown outside the console (DDL, previews). */
export const highlightPostgres = (_editor: Monaco.editor.IStandaloneCodeEditor, monaco: typeof Monaco): void => void installPostgresHighlighting(monaco);
