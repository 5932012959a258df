// The console's result tabs: rows in the grid or as a chart, commands,
// errors with their position, EXPLAIN plans, and the output log.
import { memo, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Box, Button, ButtonBase, IconButton, Link, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from '@mui/material';
import { ChevronDown, ChevronUp, Pin, PinOff } from 'lucide-react';
import { writeText } from '@/platform/clipboard';
import { showNotification } from '@/stores/useNotificationStore';
import { ResultGrid } from '../grid/ResultGrid';
import { ResultChart } from '../charts/ResultChart';
import { parsePlanText } from '../sqlText/sqlTools';
import type { CellValue } from '../formats/cellText';
import type { FetchPage } from '../service/types';
import { planText, resultTabLabel, type LoadedRows, type OutputEntry, type ResultItem } from './consoleModel';

export const OUTPUT_TAB = -1;

// Drawn again only when what it shows changes: the console also draws on every
// session event of a run (busy, ready), and its grid is the costly part.
export const ResultsPanel = memo(function ResultsPanel(props: {
  items: ResultItem[];
  active: number;
  onActive: (i: number) => void;
  onTogglePin: (id: string) => void;
  output: OutputEntry[];
  collapsed: boolean;
  onToggleCollapsed: () => void;
  fetchMore: (resultId: string) => Promise<FetchPage>;
  onGoToError: (item: ResultItem, position: number) => void;
  loaded: Record<string, LoadedRows>;
  onLoaded: (id: string, loaded: LoadedRows) => void;
}) {
  if (props.collapsed)
    return (
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1, height: 24, borderTop: '1px solid var(--color-border)', fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
        <span style={{ flex: 1 }}>Results (collapsed)</span>
        <Tooltip title="Expand results (Ctrl+Shift+R)">
          <IconButton size="small" aria-label="Expand results (Ctrl+Shift+R)" onClick={props.onToggleCollapsed}>
            <ChevronUp size={14} />
          </IconButton>
        </Tooltip>
      </Box>
    );
  const activeItem = props.active >= 0 ? props.items[props.active] : undefined;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }} data-testid="console-results">
      <Box sx={{ display: 'flex', alignItems: 'center', borderBottom: '1px solid var(--color-border)', minHeight: 30 }}>
        <ResultTabs
          value={activeItem ? props.active : OUTPUT_TAB}
          onChange={props.onActive}
          tabs={[
            ...props.items.map((item, i) => ({
              value: i,
              key: item.id,
              label: resultTabLabel(item, i, props.loaded[item.id]),
              icon: (
                <Tooltip title={item.pinned ? 'Pinned — the next run opens a new tab instead of replacing this one' : 'Pin this tab (keeps it when you run again)'}>
                  <Box
                    component="span"
                    role="button"
                    aria-label={item.pinned ? 'Unpin tab' : 'Pin tab'}
                    onClick={(e) => {
                      e.stopPropagation();
                      props.onTogglePin(item.id);
                    }}
                    sx={{ display: 'inline-flex', opacity: item.pinned ? 1 : 0.45 }}
                  >
                    <Pin size={11} />
                  </Box>
                </Tooltip>
              ),
            })),
            { value: OUTPUT_TAB, key: 'output', label: props.output.length ? `Output (${props.output.length})` : 'Output' },
          ]}
        />
        <Tooltip title="Collapse results (Ctrl+Shift+R)">
          <IconButton size="small" aria-label="Collapse results (Ctrl+Shift+R)" onClick={props.onToggleCollapsed}>
            <ChevronDown size={14} />
          </IconButton>
        </Tooltip>
      </Box>
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
        {activeItem ? (
          <ResultView key={activeItem.id} item={activeItem} onTogglePin={() => props.onTogglePin(activeItem.id)} fetchMore={props.fetchMore} onGoToError={props.onGoToError} loaded={props.loaded[activeItem.id]} onLoaded={props.onLoaded} />
        ) : (
          <OutputView entries={props.output} />
        )}
      </Box>
    </Box>
  );
});

interface ResultTab {
  value: number;
  key: string;
  label: string;
  icon?: ReactNode;
}

// The strip of result tabs. The selected tab is underlined by its own border:
// a measured indicator reads the layout of the strip on every draw, and a run
// draws the strip while its first rows are waiting to be drawn.
function ResultTabs({ tabs, value, onChange }: { tabs: ResultTab[]; value: number; onChange: (value: number) => void }) {
  const strip = useRef<HTMLDivElement>(null);
  // The selected tab is brought into view after the frame that draws it.
  useEffect(() => {
    const frame = requestAnimationFrame(() => strip.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
    return () => cancelAnimationFrame(frame);
  }, [value, tabs.length]);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const all = Array.from(strip.current?.querySelectorAll<HTMLElement>('[role="tab"]') ?? []);
    const at = all.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    const to = e.key === 'ArrowRight' ? (at + 1) % all.length : e.key === 'ArrowLeft' ? (at - 1 + all.length) % all.length : e.key === 'Home' ? 0 : e.key === 'End' ? all.length - 1 : -1;
    if (to < 0) return;
    e.preventDefault();
    all[to].focus();
  };
  return (
    <Box ref={strip} role="tablist" onKeyDown={onKeyDown} sx={{ display: 'flex', flex: 1, minWidth: 0, minHeight: 30, overflowX: 'auto', scrollbarWidth: 'none', '&::-webkit-scrollbar': { display: 'none' } }}>
      {tabs.map((t) => {
        const selected = t.value === value;
        return (
          <ButtonBase
            key={t.key}
            role="tab"
            aria-selected={selected}
            tabIndex={selected ? 0 : -1}
            onClick={() => onChange(t.value)}
            sx={{
              flexShrink: 0,
              gap: 1,
              minHeight: 30,
              minWidth: 90,
              maxWidth: 360,
              px: 2,
              typography: 'button',
              textTransform: 'none',
              fontSize: 'var(--text-xs)',
              lineHeight: 1.25,
              whiteSpace: 'nowrap',
              color: selected ? 'var(--color-text-primary)' : 'var(--color-text-muted)',
              '&:hover': { color: 'var(--color-text-primary)' },
              boxShadow: selected ? 'inset 0 -2px 0 var(--color-accent)' : 'none',
              '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)', outlineOffset: -1 },
            }}
          >
            {t.label}
            {t.icon}
          </ButtonBase>
        );
      })}
    </Box>
  );
}

function PinButton({ pinned, onClick }: { pinned: boolean; onClick: () => void }) {
  const title = pinned ? 'Unpin — the next run will replace this tab' : 'Pin — the next run opens a new tab instead of replacing this one';
  return (
    <Tooltip title={title}>
      <IconButton size="small" aria-label={title} onClick={onClick}>
        {pinned ? <PinOff size={13} /> : <Pin size={13} />}
      </IconButton>
    </Tooltip>
  );
}

function ResultView(props: {
  item: ResultItem;
  onTogglePin: () => void;
  fetchMore: (resultId: string) => Promise<FetchPage>;
  onGoToError: (item: ResultItem, position: number) => void;
  loaded: LoadedRows | undefined;
  onLoaded: (id: string, loaded: LoadedRows) => void;
}) {
  const { item } = props;
  const o = item.outcome;
  // The pages fetched live with the console, so they stay when another tab is shown.
  const { rows, hasMore } = props.loaded ?? (o.kind === 'rows' ? { rows: o.rows, hasMore: o.hasMore } : { rows: [] as CellValue[][], hasMore: false });
  const [loading, setLoading] = useState(false);
  const [view, setView] = useState<'grid' | 'chart'>('grid');
  const [panelOpen, setPanelOpen] = useState(false);

  if (o.kind === 'command')
    return (
      <Box sx={{ p: 1.5, display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography sx={{ fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)', flex: 1 }}>{o.tag}</Typography>
        <PinButton pinned={item.pinned} onClick={props.onTogglePin} />
      </Box>
    );
  if (o.kind === 'error') {
    const e = o.error;
    return (
      <Box sx={{ p: 1.5, fontSize: 'var(--text-sm)', display: 'flex', flexDirection: 'column', gap: 0.5 }} data-testid="console-error">
        <Box sx={{ display: 'flex', alignItems: 'flex-start' }}>
          <Typography sx={{ color: 'var(--color-status-error)', fontFamily: 'var(--font-mono)', fontSize: 'inherit', flex: 1, whiteSpace: 'pre-wrap' }}>
            {e.sqlstate ? `[${e.sqlstate}] ` : ''}
            {e.message}
          </Typography>
          <PinButton pinned={item.pinned} onClick={props.onTogglePin} />
        </Box>
        {e.detail && <Typography sx={{ fontSize: 'inherit' }}>{e.detail}</Typography>}
        {e.hint && <Typography sx={{ fontSize: 'inherit' }}>{`Hint: ${e.hint}`}</Typography>}
        {e.sqlstate && <Typography sx={{ fontSize: 'inherit', color: 'var(--color-text-muted)' }}>{`SQLSTATE: ${e.sqlstate}`}</Typography>}
        {e.position !== null && e.position !== undefined && (
          <Link component="button" sx={{ alignSelf: 'flex-start', fontSize: 'inherit' }} onClick={() => props.onGoToError(item, e.position!)}>
            {`Go to error (position ${e.position})`}
          </Link>
        )}
      </Box>
    );
  }
  if (item.isExplain) {
    const plan = planText(o);
    const lines = parsePlanText(plan);
    return (
      <Box sx={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', px: 1, py: 0.25, gap: 1 }}>
          <Button
            size="small"
            onClick={() =>
              writeText(plan).then(
                () => showNotification('Copied plan to clipboard', 'success'),
                () => showNotification('Failed to copy plan', 'error'),
              )
            }
          >
            Copy plan
          </Button>
          <Box sx={{ flex: 1 }} />
          <PinButton pinned={item.pinned} onClick={props.onTogglePin} />
        </Box>
        <Box sx={{ flex: 1, overflow: 'auto', px: 1, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' }} data-testid="console-plan">
          {lines.length === 0 ? (
            <Typography sx={{ color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No plan output.</Typography>
          ) : (
            lines.map((l) => (
              <Box key={l.index} component="pre" sx={{ m: 0, whiteSpace: 'pre', bgcolor: l.isCostly ? 'var(--color-status-warning-bg)' : undefined, color: l.isCostly ? 'var(--color-status-warning)' : undefined }} data-costly={l.isCostly || undefined}>
                {l.text}
              </Box>
            ))
          )}
        </Box>
      </Box>
    );
  }

  const more = async (all: boolean) => {
    setLoading(true);
    try {
      let got = rows;
      let again = true;
      while (again) {
        const page = await props.fetchMore(o.resultId);
        got = [...got, ...page.rows];
        props.onLoaded(item.id, { rows: got, hasMore: page.hasMore, capped: page.capped });
        again = all && page.hasMore;
      }
    } catch (err) {
      console.warn('Failed to load more rows:', err);
    } finally {
      setLoading(false);
    }
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1, py: 0.25, gap: 1 }}>
        <ToggleButtonGroup size="small" exclusive value={view} onChange={(_, v) => v && setView(v)} sx={{ '& .MuiToggleButton-root': { py: 0, px: 1, fontSize: 'var(--text-xs)', textTransform: 'none' } }}>
          <ToggleButton value="grid">Grid</ToggleButton>
          <ToggleButton value="chart">Chart</ToggleButton>
        </ToggleButtonGroup>
        <Box sx={{ flex: 1 }} />
        <PinButton pinned={item.pinned} onClick={props.onTogglePin} />
      </Box>
      {view === 'grid' ? (
        <ResultGrid
          columns={o.columns}
          rows={rows}
          hasMore={hasMore}
          capped={o.capped || props.loaded?.capped === true}
          loadingMore={loading}
          onLoadMore={() => void more(false)}
          onFetchAll={() => void more(true)}
          widthsScopeKey={`console:${o.resultId}`}
          valuePanelOpen={panelOpen}
          onValuePanelOpenChange={setPanelOpen}
        />
      ) : (
        <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto' }}>
          <ResultChart columns={o.columns} rows={rows} hasMore={hasMore} loadingMore={loading} onFetchAll={() => void more(true)} />
        </Box>
      )}
    </Box>
  );
}

function OutputView({ entries }: { entries: OutputEntry[] }) {
  if (entries.length === 0)
    return <Typography sx={{ p: 1.5, fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>No output yet — run a statement to see its log here.</Typography>;
  return (
    <Box sx={{ flex: 1, overflow: 'auto', p: 1, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' }} data-testid="console-output">
      {entries.map((e) => (
        <Box key={e.id} sx={{ color: e.kind === 'error' ? 'var(--color-status-error)' : e.kind === 'notice' ? 'var(--color-text-muted)' : undefined, mb: 0.25 }}>
          <div>{e.text}</div>
          {e.detail && <Box sx={{ pl: 2, whiteSpace: 'pre-wrap' }}>{e.detail}</Box>}
        </Box>
      ))}
    </Box>
  );
}
