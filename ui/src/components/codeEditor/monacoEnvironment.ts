// The code editor's workers come from the UI build itself: the page runs no
// script fetched from outside the program, so no loader or CDN is involved.
import EditorWorker from 'monaco-editor/editor/editor.worker.js?worker';
import JsonWorker from 'monaco-editor/language/json/json.worker.js?worker';
import CssWorker from 'monaco-editor/language/css/css.worker.js?worker';
import HtmlWorker from 'monaco-editor/language/html/html.worker.js?worker';
import TsWorker from 'monaco-editor/language/typescript/ts.worker.js?worker';

type WorkerCtor = new () => Worker;

const BY_LABEL: Record<string, WorkerCtor> = {
  json: JsonWorker,
  css: CssWorker,
  scss: CssWorker,
  less: CssWorker,
  html: HtmlWorker,
  handlebars: HtmlWorker,
  razor: HtmlWorker,
  typescript: TsWorker,
  javascript: TsWorker,
};

export function workerFor(label: string): Worker {
  const Ctor = BY_LABEL[label] ?? EditorWorker;
  return new Ctor();
}

(self as unknown as { MonacoEnvironment: unknown }).MonacoEnvironment = {
  getWorker: (_moduleId: string, label: string) => workerFor(label),
};
