import type * as Monaco from 'monaco-editor';

/** Scripts copied from other workbenches address the script object as `pm.`: each such word start becomes `brevane.`. */
export const pmToBrevane = (text: string): string => text.replace(/\bpm\./g, 'brevane.');

/**
 * Converts pasted plain text that names `pm.` before it reaches the editor,
 * as one edit that a single undo takes back. Other pastes are left to the
 * editor. Answers the function that takes the conversion off again.
 */
export function convertPmPaste(editor: Monaco.editor.IStandaloneCodeEditor): () => void {
  const node = editor.getContainerDomNode();
  const onPaste = (e: ClipboardEvent) => {
    const text = e.clipboardData?.getData('text/plain') ?? '';
    const converted = pmToBrevane(text);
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
