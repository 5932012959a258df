import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Box, IconButton, InputBase, Tooltip, Typography } from '@mui/material';
import { ChevronDown, X } from 'lucide-react';
import { useUiStore } from '@/stores/useUiStore';
import { getPalette } from '@/theme/palette';
import { rowText, type BodyLayout, type Match } from '../model/bodyLayout';
import { jsonTokens, type TokenKind } from '../model/jsonTokens';

// The body view of large answers: only the rows in sight are in the page,
// decoded from the laid-out bytes as they scroll in. A body of millions of
// lines is taller than a page can scroll; beyond MAX_SCROLL_PX the scroll
// position maps onto the rows in proportion.

export const ROW_PX = 18;
const MAX_SCROLL_PX = 8_000_000;
const GUTTER_CH = 9;

const TOKEN_COLORS: Record<TokenKind, [dark: string, light: string]> = {
  key: ['#9cdcfe', '#0451a5'],
  string: ['#ce9178', '#a31515'],
  number: ['#b5cea8', '#098658'],
  keyword: ['#569cd6', '#0000ff'],
  plain: ['#d4d4d4', '#000000'],
};

/** The first row drawn for a scroll position, and how far it sits above the top. */
export function firstRowAt(scrollTop: number, rows: number, viewPx: number): { row: number; shift: number } {
  const total = rows * ROW_PX;
  if (total <= MAX_SCROLL_PX) return { row: Math.floor(scrollTop / ROW_PX), shift: scrollTop % ROW_PX };
  const range = MAX_SCROLL_PX - viewPx;
  const shownRows = Math.ceil(viewPx / ROW_PX);
  const ratio = range > 0 ? Math.min(1, Math.max(0, scrollTop / range)) : 0;
  return { row: Math.round(ratio * Math.max(0, rows - shownRows + 1)), shift: 0 };
}

/** The scroll position that puts a row at the top: the inverse of firstRowAt. */
export function scrollTopFor(row: number, rows: number, viewPx: number): number {
  const total = rows * ROW_PX;
  if (total <= MAX_SCROLL_PX) return Math.min(row, rows) * ROW_PX;
  const shownRows = Math.ceil(viewPx / ROW_PX);
  return (Math.min(row, rows) / Math.max(1, rows - shownRows + 1)) * (MAX_SCROLL_PX - viewPx);
}

export function LargeBodyView(props: {
  layout: BodyLayout;
  /** Changes with each new layout; the whole one that follows its first rows keeps it. */
  layoutId?: number;
  language: string;
  findOpen: boolean;
  onCloseFind(): void;
  find(query: string, from: number): Promise<(Match & { offset: number }) | null>;
}) {
  const { layout } = props;
  const host = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewPx, setViewPx] = useState(400);
  const [hit, setHit] = useState<(Match & { offset: number }) | null>(null);
  const mode = useUiStore((s) => s.theme);
  const dark = mode !== 'light';

  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    const measure = () => setViewPx(el.clientHeight || 400);
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  // A new layout starts at the top; the whole one after its first rows stays where the user is.
  const fresh = props.layoutId ?? layout;
  useEffect(() => {
    host.current?.scrollTo({ top: 0 });
    setScrollTop(0);
    setHit(null);
  }, [fresh]);
  // The whole layout may scroll in proportion where its first rows did not: the row at the top stays.
  const shownRows = useRef({ layout, fresh });
  useLayoutEffect(() => {
    const before = shownRows.current;
    shownRows.current = { layout, fresh };
    const el = host.current;
    if (!el || before.fresh !== fresh || before.layout === layout) return;
    const top = scrollTopFor(firstRowAt(el.scrollTop, before.layout.rows, viewPx).row, layout.rows, viewPx);
    if (top === el.scrollTop) return;
    el.scrollTo({ top });
    setScrollTop(top);
  }, [layout, fresh, viewPx]);

  const scrollPx = Math.min(layout.rows * ROW_PX, MAX_SCROLL_PX);
  const { row: first, shift } = firstRowAt(scrollTop, layout.rows, viewPx);
  const count = Math.min(layout.rows - first, Math.ceil(viewPx / ROW_PX) + 1);

  const goTo = (row: number) => {
    const el = host.current;
    if (!el) return;
    const total = layout.rows * ROW_PX;
    const top =
      total <= MAX_SCROLL_PX
        ? Math.max(0, row * ROW_PX - viewPx / 3)
        : (Math.max(0, row - Math.floor(viewPx / ROW_PX / 3)) / Math.max(1, layout.rows - Math.ceil(viewPx / ROW_PX) + 1)) * (MAX_SCROLL_PX - viewPx);
    el.scrollTo({ top });
    setScrollTop(top);
  };

  const rows = useMemo(() => {
    const out: { row: number; text: string; line: number | null }[] = [];
    for (let r = first; r < first + count; r++) {
      const line = layout.lineOf[r];
      out.push({ row: r, text: rowText(layout, r), line: r === 0 || layout.lineOf[r - 1] !== line ? line : null });
    }
    return out;
  }, [layout, first, count]);

  const palette = getPalette(dark ? 'dark' : 'light');
  const color = (k: TokenKind) => TOKEN_COLORS[k][dark ? 0 : 1];
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', position: 'relative', backgroundColor: palette.editor }}>
      {props.findOpen && (
        <FindBar
          onClose={() => {
            setHit(null);
            props.onCloseFind();
          }}
          onFind={async (query, next) => {
            const from = next && hit ? hit.offset + 1 : 0;
            const m = await props.find(query, from);
            setHit(m);
            if (m) goTo(m.row);
            return m !== null;
          }}
        />
      )}
      <Box
        ref={host}
        tabIndex={0}
        role="textbox"
        aria-readonly="true"
        aria-multiline="true"
        aria-label="Response body"
        data-testid="large-body"
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        sx={{ flex: 1, minHeight: 80, overflow: 'auto', position: 'relative', outline: 'none', '&:focus-visible': { boxShadow: 'inset 0 0 0 1px var(--color-border-focus, #5b8def)' } }}
      >
        <Box
          sx={{
            position: 'sticky',
            top: 0,
            height: viewPx,
            overflow: 'hidden',
            minWidth: `calc(${layout.widest + GUTTER_CH + 2}ch)`,
            fontFamily: 'var(--font-mono)',
            fontSize: 12,
            lineHeight: `${ROW_PX}px`,
            color: color('plain'),
          }}
        >
          <Box sx={{ transform: `translateY(${-shift}px)` }}>
            {rows.map(({ row, text, line }) => (
              <Box key={row} data-row={row} sx={{ display: 'flex', height: ROW_PX, whiteSpace: 'pre' }}>
                <Box
                  component="span"
                  sx={{ width: `${GUTTER_CH}ch`, flexShrink: 0, textAlign: 'right', pr: '2ch', color: dark ? '#858585' : '#237893', userSelect: 'none' }}
                >
                  {line ?? ''}
                </Box>
                <Row text={text} json={props.language === 'json'} color={color} hit={hit && hit.row === row ? hit : null} />
              </Box>
            ))}
          </Box>
        </Box>
        <Box sx={{ height: Math.max(0, scrollPx - viewPx) }} />
      </Box>
    </Box>
  );
}

function Row({ text, json, color, hit }: { text: string; json: boolean; color: (k: TokenKind) => string; hit: Match | null }) {
  const parts = json ? jsonTokens(text) : [{ kind: 'plain' as const, text }];
  let at = 0;
  return (
    <Box component="span">
      {parts.map((p, i) => {
        const start = at;
        at += p.text.length;
        const mark = hit && hit.column < at && hit.column + hit.length > start;
        return (
          <Box
            key={i}
            component="span"
            sx={{ color: color(p.kind), ...(mark ? { backgroundColor: 'rgba(234, 179, 8, 0.45)', borderRadius: '2px' } : {}) }}
          >
            {p.text}
          </Box>
        );
      })}
    </Box>
  );
}

function FindBar({ onFind, onClose }: { onFind(query: string, next: boolean): Promise<boolean>; onClose(): void }) {
  const [query, setQuery] = useState('');
  const [missing, setMissing] = useState(false);
  const run = async (next: boolean) => {
    if (!query) return;
    setMissing(!(await onFind(query, next)));
  };
  return (
    <Box
      sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, py: 0.25, borderBottom: '1px solid var(--color-border)', flexShrink: 0 }}
      data-testid="large-body-find"
    >
      <InputBase
        autoFocus
        placeholder="Find"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setMissing(false);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void run(true);
          } else if (e.key === 'Escape') onClose();
        }}
        inputProps={{ 'aria-label': 'Find in response body' }}
        sx={{ flex: 1, fontSize: 'var(--text-sm)' }}
      />
      {missing && (
        <Typography component="span" sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
          No results
        </Typography>
      )}
      <Tooltip title="Next match">
        <IconButton size="small" aria-label="Next match" onClick={() => void run(true)}>
          <ChevronDown size={14} />
        </IconButton>
      </Tooltip>
      <Tooltip title="Close">
        <IconButton size="small" aria-label="Close find" onClick={onClose}>
          <X size={14} />
        </IconButton>
      </Tooltip>
    </Box>
  );
}
