// One row of the explorer tree. Its look is class rules of the tree
// (EXPLORER_ROW_STYLES), so a row coming into view while scrolling carries no
// style object of its own; it draws again only when its own props change.
import { memo, type MouseEvent } from 'react';
import { CircularProgress } from '@mui/material';
import { ChevronDown, ChevronRight, CircleAlert, MoreHorizontal, SlidersHorizontal } from 'lucide-react';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { isExpandable, type TreeRow } from '../model/flatten';
import { formatRowEstimate } from '../model/format';
import { rowIcon } from './rowIcons';

export const ROW_HEIGHT = 22;
export const INDENT = 12;

export interface ExplorerRowHandlers {
  click(row: TreeRow): void;
  toggle(row: TreeRow): void;
  openMenu(row: TreeRow, e: MouseEvent): void;
  openVisibility(row: TreeRow): void;
  retry(row: TreeRow): void;
}

export interface ExplorerRowProps {
  row: TreeRow;
  top: number;
  focused: boolean;
  /** The data source whose properties are open, shown when the row is not focused. */
  active: boolean;
  loading: boolean;
  error?: string;
  /** Data source rows: the dot's colour and whether its session is connecting. */
  dotColour?: string;
  dotConnecting?: boolean;
  menuOpen: boolean;
  on: ExplorerRowHandlers;
}

function trailing(row: TreeRow): string | null {
  if (row.type !== 'node') return null;
  const n = row.node;
  if (n.type === 'group') return n.count === undefined ? null : String(n.count);
  if (n.type === 'object' && n.kind === 'extension') return n.comment ?? null;
  if (n.type === 'object' && typeof n.rowEstimate === 'number') return `~${formatRowEstimate(n.rowEstimate)}`;
  if (n.type === 'leafItem') return n.detail || null;
  return null;
}

export const ExplorerRow = memo(function ExplorerRow({ row, top, focused, active, loading, error, dotColour, dotConnecting, menuOpen, on }: ExplorerRowProps) {
  const expandable = isExpandable(row);
  const expanded = 'expanded' in row && row.expanded;
  const icon = rowIcon(row);
  const extra = trailing(row);
  const title = row.type === 'node' && row.node.type === 'object' && row.node.kind !== 'extension' ? (row.node.comment ?? undefined) : undefined;
  return (
    <div
      className="ex-row"
      role="treeitem"
      aria-label={row.label}
      aria-level={row.depth + 1}
      aria-expanded={expandable ? expanded : undefined}
      aria-selected={focused}
      data-focused={focused || undefined}
      data-active={(active && !focused) || undefined}
      data-menu-open={menuOpen || undefined}
      style={{ transform: `translateY(${top}px)`, paddingLeft: 4 + row.depth * INDENT }}
      onClick={() => on.click(row)}
      onContextMenu={(e) => on.openMenu(row, e)}
    >
      <span
        className="ex-chevron"
        role={expandable && !loading ? 'button' : undefined}
        aria-label={expandable && !loading ? (expanded ? `Collapse ${row.label}` : `Expand ${row.label}`) : undefined}
        onClick={(e) => {
          if (!expandable || loading) return;
          e.stopPropagation();
          on.toggle(row);
        }}
      >
        {loading ? <CircularProgress size={10} thickness={6} aria-label="Loading" /> : expandable ? expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} /> : null}
      </span>
      {dotColour ? (
        <span className="ex-dot-box">
          <span className="ex-dot" style={{ backgroundColor: dotColour }} />
          {dotConnecting && <CircularProgress className="ex-dot-ring" size={14} thickness={3} />}
        </span>
      ) : icon ? (
        <icon.Icon className="ex-icon" size={13} color={icon.colour} aria-hidden />
      ) : null}
      <span className="ex-label" title={title}>
        {row.label}
      </span>
      {extra && <span className="ex-extra">{extra}</span>}
      {error && (
        <>
          <Tooltip title={error}>
            <CircleAlert className="ex-alert" size={13} color="var(--color-status-error)" aria-label={`Failed: ${error}`} />
          </Tooltip>
          <button
            type="button"
            className="ex-retry"
            onClick={(e) => {
              e.stopPropagation();
              on.retry(row);
            }}
          >
            Retry
          </button>
        </>
      )}
      {row.type === 'dataSource' && (
        <button
          type="button"
          className="ex-hover-button"
          aria-label={`Databases & schemas of ${row.label}`}
          title="Databases & schemas…"
          onClick={(e) => {
            e.stopPropagation();
            on.openVisibility(row);
          }}
        >
          <SlidersHorizontal size={12} />
        </button>
      )}
      <button
        type="button"
        className="ex-hover-button"
        aria-label={`${row.label} menu`}
        onClick={(e) => {
          e.stopPropagation();
          on.openMenu(row, e);
        }}
      >
        <MoreHorizontal size={13} />
      </button>
    </div>
  );
});

export const EXPLORER_ROW_STYLES = {
  '& .ex-row': {
    position: 'absolute',
    top: 0,
    left: 0,
    right: 0,
    height: ROW_HEIGHT,
    display: 'flex',
    alignItems: 'center',
    gap: '4px',
    paddingRight: '4px',
    cursor: 'pointer',
    userSelect: 'none',
    fontSize: 'var(--text-sm)',
    color: 'var(--color-text-primary)',
    contain: 'layout paint style',
  },
  '& .ex-row:hover': { backgroundColor: 'var(--color-hover)' },
  '& .ex-row[data-active=true]': { backgroundColor: 'var(--color-selection-tint)' },
  '& .ex-row[data-focused=true]': { backgroundColor: 'var(--color-hover)', boxShadow: 'inset 0 0 0 1px var(--color-focus-ring)' },
  '& .ex-chevron': { width: 14, height: 14, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0, color: 'var(--color-text-muted)' },
  '& .ex-icon': { flexShrink: 0 },
  '& .ex-dot-box': { position: 'relative', width: 14, height: 14, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 },
  '& .ex-dot': { width: 8, height: 8, borderRadius: '50%' },
  '& .ex-dot-ring': { position: 'absolute', inset: 0, color: 'var(--color-status-warning)' },
  '& .ex-label': { flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  '& .ex-extra': {
    flexShrink: 1,
    minWidth: 0,
    maxWidth: '50%',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    fontSize: 'var(--text-xs)',
    color: 'var(--color-text-muted)',
    fontVariantNumeric: 'tabular-nums',
  },
  '& .ex-alert': { flexShrink: 0 },
  '& .ex-retry': {
    flexShrink: 0,
    border: 0,
    background: 'none',
    padding: '0 2px',
    fontSize: 'var(--text-xs)',
    color: 'var(--color-link)',
    cursor: 'pointer',
  },
  '& .ex-hover-button': {
    display: 'none',
    flexShrink: 0,
    padding: '2px',
    border: 0,
    borderRadius: 'var(--radius-sm)',
    background: 'none',
    color: 'var(--color-text-muted)',
    cursor: 'pointer',
  },
  '& .ex-hover-button:hover, & .ex-hover-button:focus-visible': { backgroundColor: 'var(--color-hover)', color: 'var(--color-text-primary)', outline: 'none' },
  '& .ex-row:hover .ex-hover-button, & .ex-row[data-menu-open=true] .ex-hover-button': { display: 'inline-flex' },
} as const;
