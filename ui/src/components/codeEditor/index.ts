export { loadMonaco } from './loadMonaco';
export { CodeEditor, type EditorCompletion, type EditorCompletionItem } from './CodeEditor';
