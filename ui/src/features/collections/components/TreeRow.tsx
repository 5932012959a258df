import { Fragment, memo, type DragEvent, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { CircleAlert, MoreHorizontal } from 'lucide-react';
import type { CollectionNode } from '../model/itemData';
import { kindBadge } from '../requestTabs';

// One row of the collection tree. A row draws again only when one of its own
// props changes: scrolling changes a row's place in the window alone, and the styles
// are class rules of the tree (TREE_ROW_STYLES), so a row carries no style
// object of its own to work out on every draw. The tree hands the same row
// the next node as the window moves, so a row's elements stay and only what
// differs between the two nodes changes: the chevron and the folder are one
// drawing each whose outline changes, not two icons swapped.

export const ROW_HEIGHT = 28;

/** What a row hands to the tree; one object for every row, so it never makes a row draw again. */
export interface TreeRowHandlers {
  pointerDown(node: CollectionNode, e: PointerEvent): void;
  dragStart(node: CollectionNode, e: DragEvent): void;
  dragEnd(): void;
  dragOver(node: CollectionNode, e: DragEvent): void;
  drop(node: CollectionNode, e: DragEvent): void;
  click(node: CollectionNode): void;
  openMenu(node: CollectionNode, e: MouseEvent): void;
  toggle(id: string): void;
}

export interface TreeRowProps {
  node: CollectionNode;
  depth: number;
  hasChildren: boolean;
  /** The row's place in the window of shown rows. */
  pos: number;
  expanded: boolean;
  selected: boolean;
  focused: boolean;
  dragged: boolean;
  /** The drop goes into or next to this row. */
  ringed: boolean;
  /** The drop goes before this folder. */
  dropBefore: boolean;
  menuOpen: boolean;
  /** Why the node's last save failed, when it did. */
  failed?: string;
  /** What other areas mark the node with, drawn after its name. */
  marks?: readonly ReactNode[];
  on: TreeRowHandlers;
}

// The outlines of the icon set's chevrons and folders (24 × 24, stroked).
const CHEVRON_RIGHT = 'm9 18 6-6-6-6';
const CHEVRON_DOWN = 'm6 9 6 6 6-6';
const FOLDER =
  'M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z';
const FOLDER_OPEN =
  'm6 14 1.5-2.9A2 2 0 0 1 9.24 10H20a2 2 0 0 1 1.94 2.5l-1.54 6a2 2 0 0 1-1.95 1.5H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3.9a2 2 0 0 1 1.69.9l.81 1.2a2 2 0 0 0 1.67.9H18a2 2 0 0 1 2 2v2';

function Outline({ d, size, className }: { d: string; size: number; className: string }) {
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={d} />
    </svg>
  );
}

const methodColour = (m: string) => `var(--color-method-${m.toLowerCase()}, var(--color-text-muted))`;

// A row's box in the window of rows: placed by its place in it (data-pos), one row high.
const ROW_BOX = { position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT, display: 'flex' } as const;

/** The rules of every row part, in the tree's style sheet (emotion object form, not sx). */
export const TREE_ROW_STYLES = {
  '& .tree-window': { position: 'absolute', top: 0, left: 0, right: 0 },
  '& .tree-row': {
    ...ROW_BOX,
    alignItems: 'center',
    gap: '6px',
    paddingRight: '4px',
    cursor: 'pointer',
    fontSize: 'var(--text-sm)',
    userSelect: 'none',
    backgroundColor: 'transparent',
    borderTop: '2px solid transparent',
    // What changes inside a row is laid out and painted inside it.
    contain: 'layout paint style',
  },
  '& .tree-row:hover': { backgroundColor: 'var(--color-hover)' },
  '& .tree-row[aria-selected=true]': { backgroundColor: 'var(--color-selected, var(--color-hover))' },
  '& .tree-row[data-dragged=true]': { opacity: 0.45 },
  '& .tree-row[data-ringed=true]': { boxShadow: 'inset 0 0 0 1px var(--color-primary)' },
  '& .tree-row[data-drop-before=true]': { borderTopColor: 'var(--color-primary)' },
  // A plain button, not a themed one: a row coming into view while
  // scrolling then has no ripple layer and no style of its own to work out.
  '& .tree-row .row-actions': {
    visibility: 'hidden',
    display: 'inline-flex',
    flexShrink: 0,
    padding: '2px',
    border: 0,
    borderRadius: '50%',
    background: 'none',
    color: 'var(--color-text-muted)',
    cursor: 'pointer',
  },
  '& .tree-row .row-actions:hover, & .tree-row .row-actions:focus-visible': { backgroundColor: 'var(--color-hover)', outline: 'none' },
  '& .tree-row:hover .row-actions, & .tree-row[data-menu-open=true] .row-actions': { visibility: 'visible' },
  '& .tree-expander': { width: 14, display: 'flex', flexShrink: 0, color: 'var(--color-text-muted)' },
  '& .tree-outline': { fill: 'none', stroke: 'currentColor', strokeWidth: 2, strokeLinecap: 'round', strokeLinejoin: 'round' },
  '& .tree-icon': { flexShrink: 0, color: 'var(--color-folder)' },
  // One width for every badge, that of the widest method the editor offers
  // ("OPTIONS", 47 px in the tree's 10 px bold face), so the names after the
  // badges line up; a longer custom method is cut with an ellipsis.
  '& .tree-badge': {
    width: '4.8em',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    fontSize: 10,
    fontWeight: 700,
    letterSpacing: '0.02em',
    flexShrink: 0,
  },
  '& .tree-name': {
    flex: 1,
    minWidth: 0,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    fontSize: 'inherit',
    lineHeight: 1.5,
  },
  '& .tree-child-row': {
    ...ROW_BOX,
    flexDirection: 'column',
    justifyContent: 'center',
  },
} as const;

export const TreeRow = memo(function TreeRow(props: TreeRowProps) {
  const { node, depth, hasChildren, pos, expanded, selected, focused, dragged, ringed, dropBefore, menuOpen, failed, marks, on } =
    props;
  const isFolder = node.type === 'folder';
  // A request with rows of other areas under it.
  const hasExtra = !isFolder && hasChildren;
  const badge = isFolder ? null : kindBadge(node);
  const method = node.method || 'GET';
  return (
    <div
      className="tree-row"
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={isFolder || hasExtra ? expanded : undefined}
      aria-selected={selected}
      data-pos={pos}
      data-node-id={node.id}
      data-node-type={node.type}
      data-focused={focused}
      data-dragged={dragged || undefined}
      data-ringed={ringed || undefined}
      data-drop-before={dropBefore || undefined}
      data-menu-open={menuOpen || undefined}
      draggable
      onPointerDown={(e) => on.pointerDown(node, e)}
      onDragStart={(e) => on.dragStart(node, e)}
      onDragEnd={() => on.dragEnd()}
      onDragOver={(e) => on.dragOver(node, e)}
      onDrop={(e) => on.drop(node, e)}
      onClick={() => on.click(node)}
      onContextMenu={(e) => on.openMenu(node, e)}
      style={{ paddingLeft: 6 + 10 * depth }}
      title={dropBefore ? 'Drop to move to collection root' : undefined}
    >
      <span
        className="tree-expander"
        role={hasChildren ? 'button' : undefined}
        aria-label={hasChildren ? (expanded ? 'Collapse' : 'Expand') : undefined}
        tabIndex={hasExtra ? 0 : undefined}
        onClick={(e) => {
          if (!isFolder && !hasExtra) return;
          e.stopPropagation();
          on.toggle(node.id);
        }}
        onKeyDown={(e) => {
          if (!hasExtra || (e.key !== 'Enter' && e.key !== ' ')) return;
          e.preventDefault();
          e.stopPropagation();
          on.toggle(node.id);
        }}
      >
        {hasChildren ? <Outline className="tree-outline" size={14} d={expanded ? CHEVRON_DOWN : CHEVRON_RIGHT} /> : null}
      </span>
      {isFolder ? (
        <Outline className="tree-outline tree-icon" size={15} d={expanded ? FOLDER_OPEN : FOLDER} />
      ) : (
        <span className="tree-badge" style={{ color: badge ? badge.color : methodColour(method) }}>
          {badge ? badge.text : method.toUpperCase()}
        </span>
      )}
      <span className="tree-name" title={dropBefore ? undefined : node.name}>
        {node.name}
      </span>
      {marks?.map((mark, i) => <Fragment key={i}>{mark}</Fragment>)}
      {failed ? (
        <Tooltip title={`Not saved: ${failed}`}>
          <CircleAlert size={14} color="var(--color-status-error)" aria-label="Not saved" />
        </Tooltip>
      ) : null}
      <button type="button" className="row-actions" aria-label="Actions" onClick={(e) => on.openMenu(node, e)}>
        <MoreHorizontal size={14} />
      </button>
    </div>
  );
});
