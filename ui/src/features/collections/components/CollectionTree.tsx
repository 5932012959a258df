import { Fragment, Suspense, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Button, GlobalStyles, Menu, MenuItem, Typography } from '@mui/material';
import { AppDialog, ConfirmDialog } from '@/components/AppDialog';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { showNotification } from '@/stores/useNotificationStore';
import { useNodeSaveStatusStore } from '../collectionAutosave';
import type { CollectionNode } from '../model/itemData';
import { childrenOf, dropPlaceFor, nodesAlikeIn, type DropPlace } from '../model/tree';
import { openRequestNode, renameNodeTabs } from '../requestTabs';
import { copyNode, deleteNodeTree, deleteQuestion, duplicateNode } from '../treeActions';
import { useCollectionStore, type CollectionStore } from '../useCollectionStore';
import { treeMenuEntriesFor, useTreeRowMarks, type TreeRowMarks } from '../treeMenu';
import { useTreeChildRows, type TreeChildRow, type TreeChildRows } from '../treeRows';
import { lookUpNodeKinds } from '../nodeKinds';
import { ROW_HEIGHT, TREE_ROW_STYLES, TreeRow, type TreeRowHandlers } from './TreeRow';
import { lazyView } from '@/components/lazyView';

// The text field and its toolkit parts load once the page is idle (or at the first rename), not
// with the tree's first frame.
const RenameField = lazyView(() => import('./RenameField'), 'RenameField');

function useIdlePreload(preload: () => Promise<unknown>) {
  useEffect(() => {
    const run = () => void preload().catch(() => {});
    if (typeof requestIdleCallback !== 'function') return run();
    const id = requestIdleCallback(run, { timeout: 3000 });
    return () => cancelIdleCallback(id);
  }, [preload]);
}

// The item tree of the active workspace: a flat, virtualised list of the
// visible rows, moved through with the keyboard and rearranged by dragging.

export const DRAG_TYPE = 'application/x-brevane-collection-node';
/** How far the pointer moves with the button down before a press becomes a drag. */
export const POINTER_DRAG_PX = 5;

interface Row {
  node: CollectionNode;
  depth: number;
  hasChildren: boolean;
  /** A row another area hangs under `node`. */
  child?: TreeChildRow;
}

const NO_CHILD_ROWS: readonly TreeChildRow[] = [];

/** The rows and what they were built from. */
export interface RowsOf {
  nodes: CollectionNode[];
  expanded: Set<string>;
  workspaceId: string | null;
  childRows: TreeChildRows;
  rows: Row[];
}

/**
 * The rows for `nodes`, from the last ones where only the nodes' contents
 * changed (a key typed into a folder's variables or a request's name): the
 * same places with the new node objects, without walking and sorting the whole
 * tree again on every key.
 */
export function rowsOf(last: RowsOf | null, nodes: CollectionNode[], expanded: Set<string>, workspaceId: string | null, childRows: TreeChildRows = {}): RowsOf {
  const built = { nodes, expanded, workspaceId, childRows };
  if (!last || last.expanded !== expanded || last.workspaceId !== workspaceId || last.childRows !== childRows || last.nodes.length !== nodes.length)
    return { ...built, rows: visibleRows(nodes, expanded, workspaceId, childRows) };
  let changed: Map<string, CollectionNode> | null = null;
  for (let i = 0; i < nodes.length; i++) {
    const a = last.nodes[i];
    const b = nodes[i];
    if (a === b) continue;
    // What the walk reads: a change of any of these may move, hide or show rows.
    if (a.id !== b.id || a.parentId !== b.parentId || a.sortOrder !== b.sortOrder || a.type !== b.type || a.workspaceId !== b.workspaceId)
      return { ...built, rows: visibleRows(nodes, expanded, workspaceId, childRows) };
    (changed ??= new Map()).set(b.id, b);
  }
  if (!changed) return { ...built, rows: last.rows };
  const now = changed;
  return { ...built, rows: last.rows.map((r) => (now.has(r.node.id) ? { ...r, node: now.get(r.node.id)! } : r)) };
}

export function visibleRows(nodes: CollectionNode[], expanded: Set<string>, workspaceId: string | null, childRows: TreeChildRows = {}): Row[] {
  const byParent = new Map<string | null, CollectionNode[]>();
  const ids = new Set<string>();
  for (const n of nodes) ids.add(n.id);
  for (const n of nodes) {
    const p = n.parentId ?? null;
    if (p !== null && !ids.has(p)) continue;
    const list = byParent.get(p);
    if (list) list.push(n);
    else byParent.set(p, [n]);
  }
  // The sort is stable: children with the same sort order stay in store order.
  for (const list of byParent.values()) list.sort((a, b) => a.sortOrder - b.sortOrder);
  const rows: Row[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const node of byParent.get(parent) ?? []) {
      if (seen.has(node.id)) continue;
      seen.add(node.id);
      if (parent === null && workspaceId && node.workspaceId && node.workspaceId !== workspaceId) continue;
      const kids = byParent.get(node.id);
      const extra = node.type === 'folder' ? NO_CHILD_ROWS : (childRows[node.id] ?? NO_CHILD_ROWS);
      rows.push({ node, depth, hasChildren: kids !== undefined || extra.length > 0 });
      if (node.type === 'folder' && expanded.has(node.id)) walk(node.id, depth + 1);
      else if (extra.length > 0 && expanded.has(node.id)) for (const child of extra) rows.push({ node, depth: depth + 1, hasChildren: false, child });
    }
  };
  walk(null, 0);
  return rows;
}

// The tree's rules, as one style sheet made once: as an sx object on the
// scrolled element, MUI walked and merged every rule on each draw of the
// window, which was most of the script time of a scroll and of the first
// draw of a large tree.
const TREE_STYLES = {
  flex: 1,
  minHeight: 0,
  overflow: 'auto',
  outline: 'none',
  // The tree's size comes from the panel, never from its rows, so rows
  // coming and going while scrolling never lay out the page around it.
  contain: 'strict',
  '&:focus-visible [data-focused=true]': { outline: '1px solid var(--color-focus, var(--color-primary))', outlineOffset: -1 },
  ...TREE_ROW_STYLES,
} as const;
const TREE_SHEET = <GlobalStyles styles={{ '.collection-tree': TREE_STYLES }} />;

// The rules that place the rows of the window (data-pos 0, 1, …), made for
// as many rows as the window has had, in steps of 64, and kept: the sheet
// changes only when a window grows past them.
const POSITION_STEP = 64;
const positionSheets: ReactNode[] = [];
function positionSheet(rows: number): ReactNode {
  const steps = Math.max(1, Math.ceil(rows / POSITION_STEP));
  if (!positionSheets[steps]) {
    const rules: Record<string, { top: number }> = {};
    for (let pos = 0; pos < steps * POSITION_STEP; pos++) rules[`.collection-tree .tree-window > [data-pos="${pos}"]`] = { top: pos * ROW_HEIGHT };
    positionSheets[steps] = <GlobalStyles styles={rules} />;
  }
  return positionSheets[steps];
}

interface DragState {
  id: string;
  place: DropPlace | null;
  overId: string | null;
  before: boolean;
}

interface TreeWindowProps {
  rows: Row[];
  expanded: Set<string>;
  selectedId: string | null;
  focusId: string | null;
  drag: DragState | null;
  menuNodeId: string | null;
  failed: Readonly<Record<string, string>>;
  marks: TreeRowMarks;
  on: TreeRowHandlers;
  /** Filled with the window's way of bringing a row into view. */
  scrollTo: { current: ((index: number) => void) | null };
  onKeyDown(e: KeyboardEvent): void;
  onPointerMove(e: PointerEvent): void;
  onFocus(): void;
  /** The menu and dialogs of the tree: made by the tree, so a scroll never draws them again. */
  children: ReactNode;
}

/**
 * The scrolled part of the tree, which alone draws again as it scrolls. Its
 * rows are kept in slots (as many as the most rows the window has shown): a
 * node that stays in the window keeps its slot, and a node coming into view
 * takes the slot of one that left, so a scroll changes the props of rows
 * already there and mounts none, while a row never shows another node as
 * long as its own is in view (a reload or an expand above it only moves it).
 */
function TreeWindow(props: TreeWindowProps) {
  const { rows, expanded, selectedId, focusId, drag, menuNodeId, failed, marks, on, scrollTo } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 4,
  });
  scrollTo.current = (index) => virtualizer.scrollToIndex(index);
  const shown = virtualizer.getVirtualItems();
  const slots = useRef(0);
  slots.current = Math.max(slots.current, shown.length);
  const slotOf = useRef(new Map<string, number>());
  const keyOf = (r: Row) => (r.child ? `${r.node.id}:${r.child.key}` : r.node.id);
  const placed = new Map<string, number>();
  const taken = new Set<number>();
  const coming: number[] = [];
  for (const v of shown) {
    const key = keyOf(rows[v.index]);
    const slot = slotOf.current.get(key);
    if (slot !== undefined && slot < slots.current && !taken.has(slot)) {
      placed.set(key, slot);
      taken.add(slot);
    } else coming.push(v.index);
  }
  let free = 0;
  for (const index of coming) {
    while (taken.has(free)) free++;
    placed.set(keyOf(rows[index]), free);
    taken.add(free);
  }
  slotOf.current = placed;

  // The rows on screen whose kind is not known yet ask their item once.
  useEffect(() => {
    void lookUpNodeKinds(shown.map((v) => rows[v.index]).filter((r) => r && !r.child).map((r) => r.node));
  });

  // The rows stand in the page in the order of their slots, which never
  // changes: no row element is ever moved (a moved element, and the rows
  // after it, would have their styles worked out anew). The window of rows
  // is one box at the first shown row's offset, and each row names its place
  // in that window (data-pos), which a rule of the position sheet turns into
  // its offset. A row's style then takes one of a few values that the
  // engine has seen before: an offset of its own, new on every scroll step,
  // had the style of every shown row worked out from scratch on every frame.
  const first = shown[0];
  const positions = positionSheet(slots.current);
  const bySlot: ReactNode[] = new Array<ReactNode>(slots.current).fill(null);
  for (const v of shown) {
    const slot = placed.get(keyOf(rows[v.index]))!;
    const { node, depth, hasChildren, child } = rows[v.index];
    const pos = v.index - first.index;
    if (child) {
      bySlot[slot] = (
        <div key={slot} className="tree-child-row" role="treeitem" aria-level={depth + 1} data-pos={pos}>
          <Fragment key={`${node.id}:${child.key}`}>{child.render(depth)}</Fragment>
        </div>
      );
      continue;
    }
    const over = !!drag && drag.overId === node.id;
    bySlot[slot] = (
      <TreeRow
        key={slot}
        node={node}
        depth={depth}
        hasChildren={hasChildren}
        pos={pos}
        expanded={expanded.has(node.id)}
        selected={selectedId === node.id}
        focused={focusId === node.id}
        dragged={drag?.id === node.id}
        ringed={over && !!drag.place && !drag.before}
        dropBefore={over && drag.before}
        menuOpen={menuNodeId === node.id}
        failed={failed[node.id]}
        marks={marks[node.id]}
        on={on}
      />
    );
  }

  return (
    <div
      ref={scrollRef}
      className="collection-tree"
      role="tree"
      aria-label="Collections"
      tabIndex={0}
      onKeyDown={props.onKeyDown}
      onPointerMove={props.onPointerMove}
      onFocus={props.onFocus}
    >
      {positions}
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        <div className="tree-window" style={{ transform: `translateY(${first?.start ?? 0}px)` }}>
          {bySlot}
        </div>
      </div>
      {props.children}
    </div>
  );
}

// What the tree shows of a node, and what places its row among the others.
const SHOWN = ['id', 'parentId', 'sortOrder', 'type', 'workspaceId', 'name', 'method', 'tabKind'] as const;

/**
 * The nodes as the tree shows them: the last ones kept while no node changed
 * in what its row shows, so a key typed into a folder's variables or
 * description draws neither the tree nor its menus and dialogs. The rows may
 * then hold an older object of a node; what acts on a node takes it from the
 * store (`current`).
 */
function useShownNodes(): CollectionNode[] {
  const [select] = useState(() => {
    let last: CollectionNode[] | null = null;
    return (s: CollectionStore) => (last && nodesAlikeIn(last, s.nodes, SHOWN) ? last : (last = s.nodes));
  });
  return useCollectionStore(select);
}

/** The node as the store holds it now. */
const current = (node: CollectionNode) => useCollectionStore.getState().getNode(node.id) ?? node;

export function CollectionTree() {
  const nodes = useShownNodes();
  const expandedIds = useUiStore((s) => s.collectionExpandedIds);
  const toggle = useUiStore((s) => s.toggleCollectionExpanded);
  const selectedFolder = useUiStore((s) => (s.activeView === 'collection' ? s.selectedCollectionNodeId : null));
  const activeNodeId = useRequestTabsStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.collectionId ?? null);
  const activeView = useUiStore((s) => s.activeView);
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const failed = useNodeSaveStatusStore((s) => s.failed);
  const childRows = useTreeChildRows();
  const expandedSet = useMemo(() => new Set(expandedIds), [expandedIds]);
  const lastRows = useRef<RowsOf | null>(null);
  const rows = useMemo(() => {
    const next = rowsOf(lastRows.current, nodes, expandedSet, workspaceId, childRows);
    lastRows.current = next;
    return next.rows;
  }, [nodes, expandedSet, workspaceId, childRows]);
  const marks = useTreeRowMarks();
  const nodeRows = useMemo(() => rows.filter((r) => !r.child), [rows]);
  const expandable = (r: Row | undefined) => !!r && (r.node.type === 'folder' || r.hasChildren);

  const scrollTo = useRef<((index: number) => void) | null>(null);

  const [focusId, setFocusId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ node: CollectionNode; x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState<{ node: CollectionNode; name: string } | null>(null);
  useIdlePreload(RenameField.preload);
  const [deleting, setDeleting] = useState<CollectionNode | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);

  const selectedId = activeView === 'collection' ? selectedFolder : activeNodeId;

  // The drag with the pointer itself (where the webview's own drag and drop
  // does not start): a press on a row that moves 5 px becomes a drag, and the
  // click that ends it opens nothing.
  const press = useRef<{ id: string; x: number; y: number; dragging: boolean } | null>(null);
  const swallowClick = useRef(false);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  useEffect(() => {
    const up = () => {
      const p = press.current;
      press.current = null;
      if (!p?.dragging) return;
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const d = dragRef.current;
      if (d?.place) moveTo(d.id, d.place);
      setDrag(null);
    };
    const cancel = () => {
      if (press.current?.dragging) setDrag(null);
      press.current = null;
    };
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    return () => {
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
    };
  });

  const moveTo = (id: string, place: DropPlace) => {
    useCollectionStore.getState().moveNode(id, place.parentId, place.position);
    if (place.parentId && !useUiStore.getState().collectionExpandedIds.includes(place.parentId)) toggle(place.parentId);
  };

  /** The drop place for the pointer over a row: the row's part under it decides. */
  const placeOver = (node: CollectionNode, target: HTMLElement, clientY: number, dragId: string) => {
    const rect = target.getBoundingClientRect();
    const fraction = (clientY - rect.top) / Math.max(1, rect.height);
    return { place: dropPlaceFor(nodes, dragId, node.id, fraction), before: node.type === 'folder' && fraction < 0.4 };
  };

  const pointerMove = (e: PointerEvent) => {
    const p = press.current;
    if (!p) return;
    if (!p.dragging) {
      if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < POINTER_DRAG_PX) return;
      p.dragging = true;
    }
    const rowEl = (e.target as HTMLElement).closest<HTMLElement>('[data-node-id]');
    const over = rowEl ? nodes.find((n) => n.id === rowEl.dataset.nodeId) : undefined;
    if (!rowEl || !over || over.id === p.id) {
      setDrag({ id: p.id, place: null, overId: null, before: false });
      return;
    }
    const { place, before } = placeOver(over, rowEl, e.clientY, p.id);
    setDrag({ id: p.id, place, overId: over.id, before });
  };

  const activate = (shown: CollectionNode) => {
    const node = current(shown);
    if (node.type === 'folder') useUiStore.getState().openCollectionTab(node.id);
    else void openRequestNode(node);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (renaming || deleting) return;
    const i = nodeRows.findIndex((r) => r.node.id === focusId);
    const row = nodeRows[i];
    const focus = (j: number) => {
      const r = nodeRows[Math.max(0, Math.min(nodeRows.length - 1, j))];
      if (!r) return;
      setFocusId(r.node.id);
      scrollTo.current?.(rows.indexOf(r));
    };
    switch (e.key) {
      case 'ArrowDown':
        focus(i < 0 ? 0 : i + 1);
        break;
      case 'ArrowUp':
        focus(i < 0 ? 0 : i - 1);
        break;
      case 'ArrowRight':
        if (expandable(row) && !expandedIds.includes(row!.node.id)) toggle(row!.node.id);
        else if (row) focus(i + 1);
        break;
      case 'ArrowLeft':
        if (expandable(row) && expandedIds.includes(row!.node.id)) toggle(row!.node.id);
        else if (row?.node.parentId) focus(nodeRows.findIndex((r) => r.node.id === row.node.parentId));
        break;
      case 'Enter':
        if (row) activate(row.node);
        break;
      case 'F2':
        if (row) setRenaming({ node: row.node, name: row.node.name });
        break;
      case 'Delete':
        if (row) setDeleting(row.node);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  const dragOver = (e: DragEvent, node: CollectionNode) => {
    if (!drag) return;
    e.preventDefault();
    const { place, before } = placeOver(node, e.currentTarget as HTMLElement, e.clientY, drag.id);
    e.dataTransfer.dropEffect = place ? 'move' : 'none';
    if (drag.overId !== node.id || drag.place?.parentId !== place?.parentId || drag.place?.position !== place?.position)
      setDrag({ ...drag, place, overId: node.id, before });
  };

  const drop = (e: DragEvent, node: CollectionNode) => {
    e.preventDefault();
    const id = drag?.id ?? e.dataTransfer.getData(DRAG_TYPE);
    let place = drag?.place ?? null;
    if (!place && id && id !== node.id) {
      place =
        node.type === 'folder'
          ? { parentId: node.id, position: childrenOf(nodes, node.id).filter((n) => n.id !== id).length }
          : dropPlaceFor(nodes, id, node.id, 1);
    }
    if (id && place) moveTo(id, place);
    setDrag(null);
  };

  const openMenu = (e: MouseEvent, node: CollectionNode) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ node, x: e.clientX, y: e.clientY });
  };

  // The rows' handlers reach this render's functions through a ref, so the
  // one handler object stays the same from render to render.
  const latest = useRef<TreeRowHandlers>(null as unknown as TreeRowHandlers);
  latest.current = {
    pointerDown: (node, e) => {
      if (e.button === 0 && !(e.target as HTMLElement).closest('button, [role="button"]'))
        press.current = { id: node.id, x: e.clientX, y: e.clientY, dragging: false };
    },
    dragStart: (node, e) => {
      press.current = null;
      e.dataTransfer.setData(DRAG_TYPE, node.id);
      e.dataTransfer.setData('text/plain', node.id);
      e.dataTransfer.effectAllowed = 'move';
      setDrag({ id: node.id, place: null, overId: null, before: false });
    },
    dragEnd: () => setDrag(null),
    dragOver: (node, e) => dragOver(e, node),
    drop: (node, e) => drop(e, node),
    click: (node) => {
      if (swallowClick.current) return;
      setFocusId(node.id);
      activate(node);
    },
    openMenu: (node, e) => openMenu(e, node),
    toggle: (id) => toggle(id),
  };
  const on = useMemo<TreeRowHandlers>(
    () => ({
      pointerDown: (node, e) => latest.current.pointerDown(node, e),
      dragStart: (node, e) => latest.current.dragStart(node, e),
      dragEnd: () => latest.current.dragEnd(),
      dragOver: (node, e) => latest.current.dragOver(node, e),
      drop: (node, e) => latest.current.drop(node, e),
      click: (node) => latest.current.click(node),
      openMenu: (node, e) => latest.current.openMenu(node, e),
      toggle: (id) => latest.current.toggle(id),
    }),
    [],
  );

  if (rows.length === 0)
    return (
      <Typography sx={{ p: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>
        No collections yet. Use New → New collection.
      </Typography>
    );

  const question = deleting ? deleteQuestion(deleting) : null;

  return (
    <>
      {TREE_SHEET}
      <TreeWindow
        rows={rows}
        expanded={expandedSet}
        selectedId={selectedId}
        focusId={focusId}
        drag={drag}
        menuNodeId={menu?.node.id ?? null}
        failed={failed}
        marks={marks}
        on={on}
        scrollTo={scrollTo}
        onKeyDown={onKeyDown}
        onPointerMove={pointerMove}
        onFocus={() => {
          if (!focusId && nodeRows[0]) setFocusId(nodeRows[0].node.id);
        }}
      >
        <Menu
          open={!!menu}
          onClose={() => setMenu(null)}
          anchorReference="anchorPosition"
          anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}
          slotProps={{ list: { dense: true }, paper: { sx: { minWidth: 160 } } }}
        >
          <MenuItem
            onClick={() => {
              setRenaming({ node: menu!.node, name: menu!.node.name });
              setMenu(null);
            }}
          >
            Rename
          </MenuItem>
          {menu &&
            treeMenuEntriesFor(menu.node).map((entry) => (
              <MenuItem
                key={entry.id}
                onClick={() => {
                  const node = menu.node;
                  setMenu(null);
                  entry.run(current(node));
                }}
              >
                {entry.label}
              </MenuItem>
            ))}
          <MenuItem
            onClick={() => {
              const node = menu!.node;
              setMenu(null);
              void duplicateNode(current(node));
            }}
          >
            Duplicate
          </MenuItem>
          <MenuItem
            onClick={() => {
              const node = menu!.node;
              setMenu(null);
              void copyNode(current(node)).then(
                () => showNotification('Copied to the clipboard', 'success'),
                (err) => showNotification(`Could not copy: ${err instanceof Error ? err.message : String(err)}`, 'error'),
              );
            }}
          >
            Copy
          </MenuItem>
          <MenuItem
            onClick={() => {
              setDeleting(menu!.node);
              setMenu(null);
            }}
            sx={{ color: 'var(--color-status-error)' }}
          >
            Delete
          </MenuItem>
        </Menu>

        <AppDialog
          open={!!renaming}
          onClose={() => setRenaming(null)}
          title="Rename"
          width="xs"
          footer={
            <>
              <Button variant="outlined" onClick={() => setRenaming(null)}>
                Cancel
              </Button>
              <Button variant="contained" onClick={() => commitRename()}>
                Save
              </Button>
            </>
          }
        >
          <Suspense fallback={null}>
            {renaming && (
              <RenameField
                value={renaming.name}
                onChange={(name) => setRenaming((r) => (r ? { ...r, name } : r))}
                onEnter={() => commitRename()}
              />
            )}
          </Suspense>
        </AppDialog>

        <ConfirmDialog
          open={!!deleting}
          title={question?.title ?? ''}
          message={
            question ? (
              <>
                Delete <b>{question.name}</b>
                {question.tail}
              </>
            ) : (
              ''
            )
          }
          confirmLabel="Delete"
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const node = deleting!;
            setDeleting(null);
            void deleteNodeTree(current(node));
          }}
        />
      </TreeWindow>
    </>
  );

  function commitRename() {
    const r = renaming;
    setRenaming(null);
    if (!r) return;
    const name = r.name.trim();
    if (!name) return;
    useCollectionStore.getState().updateNode(r.node.id, { name });
    renameNodeTabs(r.node.id, name);
  }
}
