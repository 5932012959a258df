import type * as Monaco from 'monaco-editor';
import { rewritePmPrefix } from './model/rewrite';

/**
 * Converts pasted plain text that names `pm.` in code (as the run and the
 * import do: strings and comments keep it) before it reaches the editor,
 * as one edit that a single undo takes back. Other pastes are left to the
 * editor. Answers the function that takes the conversion off again.
 */
export function convertPmPaste(editor: Monaco.editor.IStandaloneCodeEditor): () => void {
  const node = editor.getContainerDomNode();
  const onPaste = (e: ClipboardEvent) => {
    const text = e.clipboardData?.getData('text/plain') ?? '';
    const converted = rewritePmPrefix(text);
    if (converted === text) return;
    // Caught on the way down, before the editor's own text area takes the paste.
    e.preventDefault();
    e.stopPropagation();
    const selections = editor.getSelections() ?? [];
    editor.pushUndoStop();
    editor.executeEdits(
      'paste',
      selections.map((range) => ({ range, text: converted, forceMoveMarkers: true })),
    );
    editor.pushUndoStop();
  };
  node.addEventListener('paste', onPaste, true);
  return () => node.removeEventListener('paste', onPaste, true);
}
