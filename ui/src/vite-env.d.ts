declare const __APP_VERSION__: string;

// The editor's own SQL rules, which the console's highlighting builds on.
declare module 'monaco-editor/languages/definitions/sql/sql.js' {
  export const language: import('monaco-editor').languages.IMonarchLanguage;
}
