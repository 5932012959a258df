import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type MutableRefObject } from 'react';
import { Box, Paper, Popper, type SxProps, type Theme } from '@mui/material';
import { useActiveTabItem } from '@/stores/requestTabs/useRequestTabsStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import {
  classifyVariable,
  insertSuggestion,
  tokenizeVariables,
  variableSuggestions,
  type VariableMap,
  type VariableSegment,
  type VariableSuggestion,
} from '@/services/variables/engine';
import { sharedVariablesNow, useDefinedVariables } from '@/services/variables/scopes';
import { useVariablePeek } from './VariablePeek';
import './VariableInput.css';

// The one text field for every place a {{name}} can appear. The text field
// itself draws its text transparent over an overlay that colours every
// reference by where it resolves; typing "{{" offers names, and hovering a
// reference opens the peek with its value.

export interface VariableInputChange {
  target: { value: string };
}

/**
 * A text kept in a store, for a field that reads it from there: `read` gives
 * it as it is now, `subscribe` calls `wake` after it may have changed.
 */
export interface FieldValueSource {
  read(): string;
  subscribe(wake: () => void): () => void;
}

export interface VariableInputOptions {
  onChange?: (e: VariableInputChange) => void;
  onBlur?: (e: FocusEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  onFocus?: (e: FocusEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  autoFocus?: boolean;
  placeholder?: string;
  disabled?: boolean;
  readOnly?: boolean;
  multiline?: boolean;
  bordered?: boolean;
  rows?: number;
  enableVariableSuggestions?: boolean;
  enableVariablePeek?: boolean;
  /** The node whose collection supplies the collection scope; the active tab's node when absent. */
  collectionId?: string | null;
  size?: 'medium' | 'small';
  fullWidth?: boolean;
  sx?: SxProps<Theme>;
  /** Classes on the field's box, for looks that do not change while one types (cheaper than `sx`). */
  className?: string;
  ariaLabel?: string;
  inputRef?: (el: HTMLInputElement | HTMLTextAreaElement | null) => void;
}

/**
 * The field's text is given either as `value`, drawn by the parent, or as a
 * `source` the field reads and watches itself: a key sent to the store then
 * draws no React component at all when it comes back as the text shown.
 */
export type VariableInputProps = VariableInputOptions & ({ value: string; source?: undefined } | { source: FieldValueSource; value?: undefined });

/** The text the parent holds now: the source's, or the value of the latest drawing. */
const valueOf = (p: VariableInputProps): string => (p.source ? p.source.read() : p.value);

const referenceName = (s: VariableSegment) => (s.type === 'text' || s.type === 'path' ? '' : s.value.slice(2, -2).trim());

/** The names the segments refer to, each once. */
function referencedNames(segments: VariableSegment[]): string[] {
  const names = new Set<string>();
  for (const s of segments) {
    const name = referenceName(s);
    if (name) names.add(name);
  }
  return [...names];
}

type FieldElement = HTMLInputElement | HTMLTextAreaElement;

/** What one of the overlay's spans shows, kept beside it so a new text is compared without reading the page. */
interface PaintedSpan {
  el: HTMLSpanElement;
  text: Text;
  value: string;
  attrs: Record<(typeof SPAN_ATTRS)[number], string>;
  /** What the attributes were worked out from: the same again needs no new ones. */
  from: { type: VariableSegment['type']; start: number; map: VariableMap } | null;
}

// A reference's span carries its place, name and class for the peek and the pointer; other spans carry none.
const SPAN_ATTRS = ['class', 'data-var-start', 'data-var-name', 'data-var-class'] as const;

function spanAttrs(s: VariableSegment, map: VariableMap): PaintedSpan['attrs'] {
  if (s.type === 'text') return { class: '', 'data-var-start': '', 'data-var-name': '', 'data-var-class': '' };
  if (s.type === 'path') return { class: 'vi-path', 'data-var-start': '', 'data-var-name': '', 'data-var-class': '' };
  const name = referenceName(s);
  const cls = classifyVariable(name, map);
  return { class: `vi-var-${cls}`, 'data-var-start': String(s.start), 'data-var-name': name, 'data-var-class': cls };
}

/**
 * Draws the text's segments into the overlay, span by span in order, reusing
 * the spans already there: a key typed into plain text changes one text node,
 * and a span's class or reference data are written only when they change.
 */
function paintOverlay(box: HTMLElement, segments: VariableSegment[], map: VariableMap, spans: PaintedSpan[], tail: Node | null) {
  segments.forEach((s, i) => {
    let span = spans[i];
    if (!span) {
      const el = document.createElement('span');
      const text = document.createTextNode(s.value);
      el.appendChild(text);
      box.insertBefore(el, tail);
      span = spans[i] = { el, text, value: s.value, attrs: { class: '', 'data-var-start': '', 'data-var-name': '', 'data-var-class': '' }, from: null };
    } else if (span.value !== s.value) {
      // A reference's attributes come from its text; a plain run's and a path's from its kind alone.
      if (s.type === 'variable' || s.type === 'vault') span.from = null;
      span.text.data = s.value;
      span.value = s.value;
    }
    const from = span.from;
    if (from && from.type === s.type && from.map === map && (from.start === s.start || s.type === 'text' || s.type === 'path')) return;
    span.from = { type: s.type, start: s.start, map };
    const attrs = spanAttrs(s, map);
    for (const k of SPAN_ATTRS) {
      if (span.attrs[k] === attrs[k]) continue;
      if (attrs[k]) span.el.setAttribute(k, attrs[k]);
      else span.el.removeAttribute(k);
    }
    span.attrs = attrs;
  });
  for (const gone of spans.splice(segments.length)) gone.el.remove();
}

// Whether this engine reports each move of a field's text by the field's own
// scroll event (typing past the edge, Home and End, a new value). Once one
// such event is seen, a change of the text reads no scroll position at all.
let scrollEventsSeen = false;

// A character's width and a line's height by the probe's font: every field of a
// screen has the same, and measuring a sample in each field as a tab is shown
// laid the page out once per field.
const metricsByFont = new Map<string, { charWidth: number; lineHeight: number }>();

function fontMetrics(probe: HTMLElement): { charWidth: number; lineHeight: number } {
  const style = getComputedStyle(probe);
  const font = `${style.font}|${style.lineHeight}|${style.letterSpacing}`;
  const known = metricsByFont.get(font);
  if (known) return known;
  const sample = document.createElement('span');
  // A block of the line's height, so its height is a line's, not the glyphs'.
  sample.style.display = 'inline-block';
  sample.textContent = 'x'.repeat(20);
  probe.replaceChildren(sample);
  const r = sample.getBoundingClientRect();
  probe.replaceChildren();
  const metrics = { charWidth: r.width / 20, lineHeight: r.height };
  // Until the page's fonts are in, the sample may be drawn in a fallback of other widths.
  if (r.width > 0 && (typeof document.fonts === 'undefined' || document.fonts.status === 'loaded')) metricsByFont.set(font, metrics);
  return metrics;
}

/**
 * Whether the text surely fits the field without scrolling. A monospace font
 * makes the widest line's width its length times one character's width; a
 * tab counts as four. Wide characters may be judged short, so a margin of one
 * character is kept.
 */
function fitsIn(text: string, box: { width: number; height: number; charWidth: number; lineHeight: number }, multiline: boolean): boolean {
  const perLine = Math.floor(box.width / box.charWidth) - 1;
  if (perLine <= 0) return false;
  let lines = 0;
  for (const line of text.split('\n')) {
    const len = line.length + 3 * (line.split('\t').length - 1);
    if (!multiline) return len <= perLine && !text.includes('\n');
    lines += Math.max(1, Math.ceil(len / perLine));
  }
  return lines * box.lineHeight <= box.height;
}

/**
 * The field. The text typed into it is left to the input (its caret,
 * selection, composition and undo are the browser's), and the overlay is
 * drawn from the input event, not by React: a drawing of the field per key
 * cost more than the rest of the key. The parent's store still hears of every
 * key; when its answer comes back as the text the field already shows, the
 * body is not drawn again (a value that differs, as a new tab's or a chosen
 * suggestion's, is written into the field).
 */
export function VariableInput(props: VariableInputProps) {
  const live = useRef(props);
  live.current = props;
  const field = useRef<FieldElement | null>(null);
  return <FieldBody {...props} live={live} field={field} />;
}

type FieldBodyProps = VariableInputProps & {
  /** The props of the field's latest drawing: what the handlers and a drawing of the body's own read. */
  live: MutableRefObject<VariableInputProps>;
  field: MutableRefObject<FieldElement | null>;
};

/** The handlers are read from `live`, so a new function is no change; the value is none while the field shows it. */
function sameBody(prev: FieldBodyProps, next: FieldBodyProps): boolean {
  const keys = new Set([...Object.keys(prev), ...Object.keys(next)]) as Set<keyof FieldBodyProps>;
  for (const k of keys) {
    if (k === 'value') continue;
    const a = prev[k];
    const b = next[k];
    if (a !== b && !(typeof a === 'function' && typeof b === 'function')) return false;
  }
  if (next.source) return true;
  const el = next.field.current;
  return el ? el.value === next.value : prev.value === next.value;
}

const FieldBody = memo(function FieldBody(props: FieldBodyProps) {
  const { live, field } = props;
  const {
    multiline = false,
    readOnly = false,
    disabled = false,
    bordered = false,
    rows = 4,
    size = 'medium',
    enableVariableSuggestions = false,
    enableVariablePeek = false,
  } = props;
  // The parent's latest value: a drawing of the body's own (its list, its peek, a variable's
  // change) may come while the memo kept older props.
  const value = valueOf(live.current);
  const ownNode = props.collectionId !== undefined;
  const activeTabNode = useActiveTabItem(!ownNode);
  const nodeId = ownNode ? props.collectionId : activeTabNode;
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);

  const fieldRef = useRef<FieldElement | null>(null);
  const overlayRef = useRef<HTMLDivElement>(null);
  const probeRef = useRef<HTMLDivElement>(null);
  const [suggest, setSuggest] = useState<{ open: number; caret: number; items: VariableSuggestion[]; index: number } | null>(null);
  const [caretBox, setCaretBox] = useState<DOMRect | null>(null);
  const pendingCaret = useRef<number | null>(null);
  const [initialValue] = useState(value);

  // The names the text refers to change far less often than the text: only then is the body drawn,
  // to learn which of them are defined.
  const [names, setNames] = useState(() => referencedNames(tokenizeVariables(value)));
  const namesKey = useRef(names.join('\u0000'));
  // Only whether the names this field shows are defined: an edit elsewhere that leaves them as they are draws nothing here.
  const map = useDefinedVariables(names, nodeId, workspaceId);
  const mapRef = useRef(map);
  mapRef.current = map;
  const spans = useRef<PaintedSpan[]>([]);
  const painted = useRef<{ text: string | null; map: VariableMap | null; tail: Text | null }>({ text: null, map: null, tail: null });

  const paint = (text: string) => {
    const o = overlayRef.current;
    if (!o) return;
    const p = painted.current;
    // Keeps the last line's height when the text ends in a line break.
    if (multiline && !p.tail) p.tail = o.appendChild(document.createTextNode('\u200b'));
    if (!multiline && p.tail) {
      p.tail.remove();
      p.tail = null;
    }
    const segments = tokenizeVariables(text);
    paintOverlay(o, segments, mapRef.current, spans.current, p.tail);
    p.text = text;
    p.map = mapRef.current;
    const next = referencedNames(segments);
    const key = next.join('\u0000');
    if (key !== namesKey.current) {
      namesKey.current = key;
      setNames(next);
    }
  };

  const peekOn = enableVariablePeek && !readOnly && !disabled;
  const peek = useVariablePeek({
    enabled: peekOn,
    collectionId: nodeId,
    workspaceId,
    field: VariableInput,
    anchor: (target) => {
      const overlay = overlayRef.current;
      if (!overlay) return null;
      const span = [...overlay.querySelectorAll<HTMLElement>('[data-var-start]')].find(
        (el) => el.dataset.varStart === String(target.key) && el.dataset.varName === target.name,
      );
      if (!span) return null;
      const r = span.getClientRects()[0];
      const box = overlay.getBoundingClientRect();
      if (!r || r.right < box.left || r.left > box.right || r.bottom < box.top || r.top > box.bottom) return null;
      return r;
    },
  });

  // The overlay follows the field's scroll position. Reading that position
  // forces a layout, so it is read on the field's own scroll event. Where the
  // engine has not shown that it sends that event for every move, it is also
  // read after a change of the text, but only when the text may not fit the
  // field (judged from the field's size and the font's character width, both
  // kept from the last resize) or the overlay was left scrolled. A key typed
  // into a field reads no layout then.
  const shifted = useRef(false);
  const room = useRef<{ width: number; height: number; charWidth: number; lineHeight: number } | null>(null);
  const syncScroll = () => {
    const f = fieldRef.current;
    const o = overlayRef.current;
    if (!f || !o) return;
    o.scrollLeft = f.scrollLeft;
    o.scrollTop = f.scrollTop;
    shifted.current = f.scrollLeft !== 0 || f.scrollTop !== 0;
  };
  const followScroll = (text: string) => {
    if (scrollEventsSeen) return;
    const box = room.current;
    // Before the first size is known the observer's first call does the sync.
    if (!box && typeof ResizeObserver !== 'undefined') return;
    if (!shifted.current && box && box.charWidth > 0 && fitsIn(text, box, multiline)) return;
    syncScroll();
  };

  // A value the field does not show (the first, another tab's, a chosen suggestion) is written into
  // it and drawn; so is the text again once the names' definitions changed. Then the caret goes after
  // an inserted reference. It runs after each drawing, and when a source says its text changed.
  const adopt = () => {
    const f = fieldRef.current;
    if (!f) return;
    const text = valueOf(live.current);
    const changed = f.value !== text;
    if (changed) f.value = text;
    if (changed || painted.current.text !== text || painted.current.map !== mapRef.current) {
      paint(text);
      followScroll(text);
    }
    const at = pendingCaret.current;
    if (at === null) return;
    pendingCaret.current = null;
    f.setSelectionRange(at, at);
  };
  const adoptRef = useRef(adopt);
  adoptRef.current = adopt;
  useLayoutEffect(adopt);
  const { source } = props;
  useLayoutEffect(() => {
    if (!source) return;
    const stop = source.subscribe(() => adoptRef.current());
    // A change between the drawing and this subscription.
    adoptRef.current();
    return stop;
  }, [source]);
  // The field's own listeners: the text and the scroll position are the field's alone, and the
  // page's dispatch of their events to the components above cost more than following them. A
  // change event (the field left after an edit) brings a text already taken but from a setter that
  // sends no input event.
  useEffect(() => {
    const f = fieldRef.current;
    if (!f) return;
    const onInput = () => onTextRef.current(f);
    const onCommit = () => {
      if (f.value !== painted.current.text) onTextRef.current(f);
    };
    const onScroll = () => {
      scrollEventsSeen = true;
      syncScroll();
    };
    f.addEventListener('input', onInput);
    f.addEventListener('change', onCommit);
    f.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      f.removeEventListener('input', onInput);
      f.removeEventListener('change', onCommit);
      f.removeEventListener('scroll', onScroll);
    };
  }, []);
  useEffect(() => {
    const f = fieldRef.current;
    const probe = probeRef.current;
    if (!f || !probe || typeof ResizeObserver === 'undefined') return;
    const seen = new ResizeObserver(([entry]) => {
      const { charWidth, lineHeight } = fontMetrics(probe);
      // The field's inner spacing (8 px a side) is not room for text.
      room.current = { width: entry.contentRect.width - 16, height: entry.contentRect.height - 12, charWidth, lineHeight };
      // Layout is done when this runs, so reading the position here costs no extra layout.
      if (!fitsIn(fieldRef.current?.value ?? '', room.current, multiline)) syncScroll();
    });
    seen.observe(f);
    return () => seen.disconnect();
  }, [multiline]);

  const closeList = () => {
    if (suggest) setSuggest(null);
    if (caretBox) setCaretBox(null);
  };

  const refreshSuggestions = (text: string, caret: number) => {
    if (!enableVariableSuggestions || readOnly) return closeList();
    const found = variableSuggestions(text.slice(0, caret), () => sharedVariablesNow(nodeId, workspaceId));
    if (!found) return closeList();
    setSuggest({ open: found.open, caret, items: found.items, index: 0 });
    setCaretBox(measureCaret(text.slice(0, caret)));
  };

  // Where the caret stands on screen: a hidden copy of the field holds the text before it, then a probe.
  const measureCaret = (before: string): DOMRect | null => {
    const probe = probeRef.current;
    const f = fieldRef.current;
    if (!probe || !f) return null;
    const esc = before.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\n/g, '<br>');
    probe.innerHTML = `${esc}<span data-caret-anchor>\u200b</span>`;
    probe.scrollLeft = f.scrollLeft;
    probe.scrollTop = f.scrollTop;
    const anchor = probe.querySelector('[data-caret-anchor]');
    const r = anchor?.getBoundingClientRect();
    const box = f.getBoundingClientRect();
    if (!r) return null;
    const left = r.left - f.scrollLeft;
    if (left < box.left || left > box.right) return null;
    return new DOMRect(left, r.top - f.scrollTop, 1, r.height);
  };

  const emit = (text: string) => live.current.onChange?.({ target: { value: text } });
  // The text as the field shows it: the props' value may be a key behind.
  const shown = () => fieldRef.current?.value ?? value;

  const choose = (item: VariableSuggestion) => {
    if (!suggest) return;
    const next = insertSuggestion(shown(), suggest.open, suggest.caret, item.name);
    pendingCaret.current = next.caret;
    closeList();
    emit(next.text);
  };

  // A new text in the field: a key, a paste, an undo, a step of a composition.
  const onText = (f: FieldElement) => {
    const next = f.value;
    paint(next);
    followScroll(next);
    emit(next);
    // A parent that kept its value (refused the change) has the field show that value again, as a
    // field given its value by the page would: a source says so at once, a parent's drawing once
    // the key's drawing is done.
    const keepOwn = () => {
      const want = valueOf(live.current);
      if (f.value === next && want !== next) {
        f.value = want;
        paint(want);
        followScroll(want);
      }
    };
    if (live.current.source) keepOwn();
    else queueMicrotask(keepOwn);
    peek.dismissTransient();
    refreshSuggestions(next, f.selectionStart ?? next.length);
  };
  const onTextRef = useRef(onText);
  onTextRef.current = onText;

  const onKeyDown = (e: KeyboardEvent<FieldElement>) => {
    if (suggest && caretBox) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const n = suggest.items.length;
        setSuggest({ ...suggest, index: (suggest.index + (e.key === 'ArrowDown' ? 1 : n - 1)) % n });
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        choose(suggest.items[suggest.index]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeList();
        return;
      }
    }
    if (e.key === 'Escape' && peek.peek) peek.close();
    if (multiline && e.key === 'Tab') {
      e.preventDefault();
      const f = e.currentTarget;
      const text = f.value;
      const s = f.selectionStart ?? text.length;
      const end = f.selectionEnd ?? s;
      pendingCaret.current = s + 1;
      emit(text.slice(0, s) + '\t' + text.slice(end));
      return;
    }
    live.current.onKeyDown?.(e);
  };

  const onPointerMove = (e: React.MouseEvent) => {
    if (!peekOn || suggest) return;
    const o = overlayRef.current;
    if (!o) return;
    const hit = [...o.querySelectorAll<HTMLElement>('[data-var-start]')].find((el) =>
      [...el.getClientRects()].some((r) => e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom),
    );
    (e.currentTarget as HTMLElement).style.cursor = hit ? 'pointer' : '';
    peek.hover(hit ? { name: hit.dataset.varName ?? '', key: Number(hit.dataset.varStart) } : null);
  };

  const setField = useCallback(
    (el: FieldElement | null) => {
      fieldRef.current = el;
      field.current = el;
      live.current.inputRef?.(el);
    },
    [field, live],
  );

  const common = {
    ref: setField,
    className: 'vi-text vi-field',
    defaultValue: initialValue,
    placeholder: props.placeholder,
    disabled,
    readOnly,
    autoFocus: props.autoFocus,
    spellCheck: false,
    'aria-label': props.ariaLabel,
    'aria-autocomplete': enableVariableSuggestions ? ('list' as const) : undefined,
    'aria-expanded': enableVariableSuggestions ? !!(suggest && caretBox) : undefined,
    onKeyDown,
    onFocus: (e: FocusEvent<FieldElement>) => live.current.onFocus?.(e),
    onBlur: (e: FocusEvent<FieldElement>) => {
      // A click into the list comes after the blur; let it land first.
      setTimeout(() => {
        setSuggest(null);
        setCaretBox(null);
      }, 150);
      live.current.onBlur?.(e);
    },
    onClick: (e: React.MouseEvent<FieldElement>) => {
      if (suggest) refreshSuggestions(e.currentTarget.value, e.currentTarget.selectionStart ?? e.currentTarget.value.length);
    },
    style: multiline ? { height: `calc(${rows} * 1.5em + 12px)` } : undefined,
  };

  const rootClass =
    'vi-root' +
    (size === 'small' ? ' vi-small' : '') +
    (multiline ? ' vi-multi' : '') +
    (props.fullWidth ? ' vi-full' : '') +
    (bordered ? ' vi-bordered' : '') +
    (disabled ? ' vi-disabled' : '') +
    (props.className ? ` ${props.className}` : '');
  // Extra looks given as `sx` take a styled box; the fields of the request editor give classes instead.
  const Root = props.sx ? Box : 'div';
  const rootProps = props.sx ? { sx: props.sx } : {};

  return (
    <Root className={rootClass} onMouseMove={onPointerMove} onMouseLeave={() => peekOn && peek.scheduleClose()} {...rootProps}>
      {/* Its spans are drawn by `paint`, never by React. */}
      <div ref={overlayRef} aria-hidden data-testid="variable-overlay" className="vi-text vi-overlay" />
      <div ref={probeRef} aria-hidden className="vi-text vi-probe" />
      {multiline ? <textarea rows={rows} {...common} /> : <input type="text" {...common} />}
      {suggest && caretBox ? (
        <Popper
          open
          placement="bottom-start"
          anchorEl={{ getBoundingClientRect: () => caretBox, nodeType: 1 } as unknown as HTMLElement}
          sx={{ zIndex: 1500 }}
        >
          <Paper
            data-variable-suggestions
            role="listbox"
            aria-label="Variable suggestions"
            elevation={6}
            onMouseDown={(e) => e.preventDefault()}
            sx={{ minHeight: 0, maxHeight: 280, minWidth: 240, maxWidth: 420, overflow: 'auto', py: 0.5, border: '1px solid var(--color-border)' }}
          >
            {suggest.items.map((item, i) => (
              <Box
                key={item.name}
                role="option"
                aria-selected={i === suggest.index}
                onClick={() => choose(item)}
                onMouseEnter={() => setSuggest((s) => (s ? { ...s, index: i } : s))}
                sx={{
                  display: 'flex',
                  gap: 1.5,
                  alignItems: 'baseline',
                  px: 1.25,
                  py: 0.5,
                  cursor: 'pointer',
                  backgroundColor: i === suggest.index ? 'var(--color-selected, var(--color-hover))' : 'transparent',
                }}
              >
                <Box component="span" sx={{ fontFamily: 'var(--font-mono, monospace)', fontSize: 'var(--text-sm)', color: 'var(--color-text-primary)' }}>
                  {item.name}
                </Box>
                {item.description ? (
                  <Box component="span" sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {item.description}
                  </Box>
                ) : null}
              </Box>
            ))}
          </Paper>
        </Popper>
      ) : null}
      {peek.popover}
    </Root>
  );
}, sameBody);
