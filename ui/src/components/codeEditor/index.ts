export { loadMonaco } from './loadMonaco';
export { CodeEditor, type EditorCompletion } from './CodeEditor';
