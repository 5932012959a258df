import { useCallback, useEffect, useMemo, useRef, type ComponentProps } from 'react';
import type * as Monaco from 'monaco-editor';
import { CodeEditor, type EditorCompletion } from '@/components/codeEditor';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { classifyVariable, DYNAMIC_VARIABLES, editorCompletionSpot, findVariableTokens, type VariableClass } from '@/services/variables/engine';
import { currentVariables, lookupVariable, useVariableMap } from '@/services/variables/scopes';
import { VariableInput } from './VariableInput';
import { useVariablePeek, type PeekTarget } from './VariablePeek';

// References inside a code editor (request bodies and the like): each
// {{name}} marked by where it resolves, "{{" completing names, and hovering a
// reference opening the same peek the text fields have.

const MARK: Record<VariableClass, string> = {
  resolved: 'brx-var',
  dynamic: 'brx-var',
  unresolved: 'brx-var-unresolved',
  vault: 'brx-var-vault',
};

const DETAIL: Record<string, string> = { environment: 'Environment', collection: 'Collection', vault: 'Vault' };

type Editor = Monaco.editor.IStandaloneCodeEditor;

/** The marks of every reference in a text: only the lines holding "{{" are looked at. */
function referenceMarks(monaco: typeof Monaco, model: Monaco.editor.ITextModel, classOf: (name: string) => VariableClass) {
  const text = model.getValue();
  const marks: Monaco.editor.IModelDeltaDecoration[] = [];
  let lastLine = 0;
  for (let at = text.indexOf('{{'); at >= 0; at = text.indexOf('{{', at + 2)) {
    const line = model.getPositionAt(at).lineNumber;
    if (line === lastLine) continue;
    lastLine = line;
    for (const t of findVariableTokens(model.getLineContent(line)))
      marks.push({ range: new monaco.Range(line, t.start, line, t.end), options: { inlineClassName: MARK[classOf(t.name)] } });
  }
  return marks;
}

export function useEditorVariables(options: { collectionId?: string | null; editable?: boolean } = {}) {
  const { collectionId = null, editable = true } = options;
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const map = useVariableMap(collectionId, workspaceId);
  const mapRef = useRef(map);
  mapRef.current = map;
  const bound = useRef<{ editor: Editor; monaco: typeof Monaco; marks: Monaco.editor.IEditorDecorationsCollection } | null>(null);

  const redraw = useCallback(() => {
    const b = bound.current;
    const model = b?.editor.getModel();
    if (!b || !model) return;
    b.marks.set(referenceMarks(b.monaco, model, (name) => classifyVariable(name, mapRef.current)));
  }, []);
  useEffect(redraw, [map, redraw]);

  const peek = useVariablePeek({
    enabled: editable,
    collectionId,
    workspaceId,
    field: VariableInput,
    anchor: (target: PeekTarget) => {
      const b = bound.current;
      const model = b?.editor.getModel();
      const dom = b?.editor.getDomNode();
      if (!b || !model || !dom) return null;
      const [line, start, end] = String(target.key).split(':').map(Number);
      if (!(line >= 1 && line <= model.getLineCount())) return null;
      // Gone when the reference was edited away or now names another variable.
      const text = model.getLineContent(line).slice(start - 1, end - 1);
      if (!text.startsWith('{{') || findVariableTokens(text)[0]?.name !== target.name) return null;
      const from = b.editor.getScrolledVisiblePosition({ lineNumber: line, column: start });
      const to = b.editor.getScrolledVisiblePosition({ lineNumber: line, column: end });
      if (!from || !to) return null;
      const layout = b.editor.getLayoutInfo();
      if (from.left < layout.contentLeft || from.top < 0 || from.top + from.height > layout.height || from.left > layout.width) return null;
      const box = dom.getBoundingClientRect();
      return new DOMRect(box.left + from.left, box.top + from.top, Math.max(1, to.left - from.left), from.height);
    },
  });
  const peekRef = useRef(peek);
  peekRef.current = peek;

  const onReady = useCallback(
    (editor: Editor, monaco: typeof Monaco) => {
      bound.current = { editor, monaco, marks: editor.createDecorationsCollection() };
      redraw();
      const subs = [
        editor.onDidChangeModelContent(() => {
          redraw();
          peekRef.current.dismissTransient();
        }),
        editor.onDidChangeModel(redraw),
      ];
      if (editable)
        subs.push(
          editor.onMouseMove((e) => {
            const pos = e.target.position;
            const model = editor.getModel();
            if (e.target.type !== monaco.editor.MouseTargetType.CONTENT_TEXT || !pos || !model) return peekRef.current.hover(null);
            const hit = findVariableTokens(model.getLineContent(pos.lineNumber)).find((t) => pos.column >= t.start && pos.column < t.end);
            peekRef.current.hover(hit ? { name: hit.name, key: `${pos.lineNumber}:${hit.start}:${hit.end}` } : null);
          }),
          editor.onMouseLeave(() => peekRef.current.scheduleClose()),
          // Scrolling moves the reference away from the peek; a change of the content's size alone does not.
          editor.onDidScrollChange((e) => {
            if (e.scrollTopChanged || e.scrollLeftChanged) peekRef.current.close();
          }),
        );
      return () => {
        subs.forEach((s) => s.dispose());
        bound.current = null;
      };
    },
    [editable, redraw],
  );

  const completion = useMemo(
    () =>
      editable
        ? {
            triggerCharacters: ['{', '$'],
            provide: (text: string, offset: number): EditorCompletion | null => {
              const lineStart = text.lastIndexOf('\n', offset - 1) + 1;
              const lineEnd = text.indexOf('\n', offset);
              const spot = editorCompletionSpot(text.slice(lineStart, offset), text.slice(offset, lineEnd < 0 ? text.length : lineEnd));
              if (!spot) return null;
              const needle = spot.prefix.toLowerCase();
              const items: EditorCompletion['items'] = [];
              if (!spot.prefix.startsWith('$'))
                for (const name of Object.keys(currentVariables(collectionId, workspaceId)).filter((n) => n.toLowerCase().includes(needle)).slice(0, 100))
                  items.push({ label: name, kind: 'variable', detail: DETAIL[lookupVariable(name, collectionId, workspaceId).scope] ?? 'Variable', insertText: `${name}}}`, sortText: `0${name}` });
              if (spot.prefix === '' || spot.prefix.startsWith('$'))
                for (const d of DYNAMIC_VARIABLES)
                  if (d.name.toLowerCase().includes(needle)) items.push({ label: d.name, kind: 'function', detail: d.description, insertText: `${d.name}}}`, sortText: `1${d.name}` });
              return { from: lineStart + spot.from, to: offset + spot.extend, items };
            },
          }
        : undefined,
    [editable, collectionId, workspaceId],
  );

  return { onReady, completion, popover: peek.popover };
}

/** A code editor whose text may hold references (request bodies, messages): marked, completed and peeked. */
export function VariableCodeEditor(props: Omit<ComponentProps<typeof CodeEditor>, 'completion' | 'onReady'> & { collectionId?: string | null }) {
  const { collectionId, ...rest } = props;
  const vars = useEditorVariables({ collectionId, editable: !props.options?.readOnly });
  return (
    <>
      <CodeEditor {...rest} completion={vars.completion} onReady={vars.onReady} />
      {vars.popover}
    </>
  );
}
