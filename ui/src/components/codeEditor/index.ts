export { loadMonaco } from './loadMonaco';
export { CodeEditor } from './CodeEditor';
