// The editor is large; screens that show one load it on first use, so the
// start of the UI does not wait for it.
type Monaco = typeof import('monaco-editor');

let loading: Promise<Monaco> | null = null;

export function loadMonaco(): Promise<Monaco> {
  loading ??= import('./monacoEnvironment').then(() => import('monaco-editor'));
  // A failed load may be retried by the next editor that mounts.
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
