import { useEffect, useRef, useState } from 'react';
import { Menu, MenuItem, Typography } from '@mui/material';
import { readText, writeText } from '@/platform/clipboard';

// The right-click menu of every text field; the webview's own menu never opens.

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', '']);

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLElement;
interface Target {
  el: Field;
  start?: number | null;
  end?: number | null;
  range?: Range | null;
}

export function findTextField(start: EventTarget | null): Field | null {
  let node = start instanceof Node ? (start instanceof Element ? start : start.parentElement) : null;
  while (node) {
    if (node instanceof HTMLTextAreaElement) return node;
    if (node instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has((node.getAttribute('type') ?? '').toLowerCase()) ? node : null;
    const ce = node.getAttribute('contenteditable');
    if (ce === '' || ce === 'true') return node as HTMLElement;
    node = node.parentElement;
  }
  return null;
}

const isInput = (el: Field): el is HTMLInputElement | HTMLTextAreaElement =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;

function selectedText(t: Target): string {
  if (isInput(t.el)) return t.el.value.slice(t.start ?? 0, t.end ?? 0);
  return t.range?.toString() ?? '';
}

function restore(t: Target) {
  t.el.focus();
  if (isInput(t.el)) {
    try {
      if (t.start != null && t.end != null) t.el.setSelectionRange(t.start, t.end);
    } catch {
      // Number inputs have no selection.
    }
  } else if (t.range) {
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(t.range);
  }
}

export function TextContextMenu() {
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const [info, setInfo] = useState({ hasSelection: false, readOnly: false });
  const target = useRef<Target | null>(null);

  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (e.defaultPrevented) return;
      e.preventDefault();
      const el = findTextField(e.target);
      if (!el) return;
      const t: Target = { el };
      if (isInput(el)) {
        try {
          t.start = el.selectionStart;
          t.end = el.selectionEnd;
        } catch {
          t.start = t.end = null;
        }
      } else {
        const sel = window.getSelection();
        t.range = sel && sel.rangeCount > 0 ? sel.getRangeAt(0).cloneRange() : null;
      }
      target.current = t;
      setInfo({ hasSelection: selectedText(t) !== '', readOnly: isInput(el) && (el.readOnly || el.disabled) });
      setPos({ x: e.clientX, y: e.clientY });
    };
    window.addEventListener('contextmenu', onMenu);
    return () => window.removeEventListener('contextmenu', onMenu);
  }, []);

  useEffect(() => {
    if (!pos) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setPos(null);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [pos]);

  const choose = (what: 'cut' | 'copy' | 'paste' | 'all') => async () => {
    setPos(null);
    const t = target.current;
    if (!t) return;
    restore(t);
    if (what === 'all') {
      if (isInput(t.el)) t.el.select();
      else document.execCommand('selectAll');
      return;
    }
    if (what === 'paste') {
      try {
        const text = await readText();
        restore(t);
        document.execCommand('insertText', false, String(text ?? ''));
      } catch (err) {
        console.warn('Paste from clipboard failed:', err);
      }
      return;
    }
    const text = selectedText(t);
    if (!text) return;
    try {
      await writeText(text);
    } catch {
      document.execCommand('copy');
    }
    if (what === 'cut') {
      restore(t);
      document.execCommand('delete');
    }
  };

  const item = (label: string, hint: string, disabled: boolean, what: 'cut' | 'copy' | 'paste' | 'all') => (
    <MenuItem dense disabled={disabled} onClick={choose(what)} sx={{ minWidth: 180, justifyContent: 'space-between' }}>
      {label}
      <Typography component="span" sx={{ ml: 2, fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
        {hint}
      </Typography>
    </MenuItem>
  );

  return (
    <Menu
      open={!!pos}
      onClose={() => setPos(null)}
      anchorReference="anchorPosition"
      anchorPosition={pos ? { top: pos.y, left: pos.x } : undefined}
      autoFocus={false}
      disableAutoFocus
      disableRestoreFocus
      disableEnforceFocus
      variant="menu"
      slotProps={{ list: { dense: true, autoFocusItem: false } }}
    >
      {item('Cut', 'Ctrl+X', !info.hasSelection || info.readOnly, 'cut')}
      {item('Copy', 'Ctrl+C', !info.hasSelection, 'copy')}
      {item('Paste', 'Ctrl+V', info.readOnly, 'paste')}
      {item('Select all', 'Ctrl+A', false, 'all')}
    </Menu>
  );
}
