import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, Divider, IconButton, ListItemIcon, Menu, MenuItem } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Check, ChevronDown, Folder, Layers, Plus } from 'lucide-react';
import { COLLECTION_ENTRY, useUiStore } from '@/stores/useUiStore';
import { useSameArray } from '@/stores/sameArray';
import { useIsActiveTab, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { getTabKind } from '@/stores/tabKinds/registry';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { TabChip } from '@/components/TabChip';
import { useTabMarks } from '@/stores/tabMarks';
import { closeTabsWithGuards } from './closeGuards';
import { NEW_TAB_KIND, openNewTab } from '../actions';
import { OpenedOnce } from '@/components/OpenedOnce';
import { afterFrame } from '@/components/afterFrame';

const methodColour = (m: string) => `var(--color-method-${m.toLowerCase()}, var(--color-text-muted))`;

interface Item {
  entry: string;
  collection: boolean;
  name: string;
  method?: string;
  shortLabel?: string;
  badgeColour?: string;
  dirty: boolean;
  notSaved?: string;
  conflict?: { tooltip: string };
}

/** What the bar shows of a tab and what its marks are asked by (the tab's id and item). */
type TabFace = Pick<RequestTab, 'id' | 'kind' | 'name' | 'method' | 'collectionId'>;

const sameFace = (a: TabFace, t: RequestTab) => a.id === t.id && a.kind === t.kind && a.name === t.name && a.method === t.method && a.collectionId === t.collectionId;

/**
 * The open tabs as the bar shows them: the same list while no tab's face
 * changed, so a key typed into a tab's URL or body does not draw the bar.
 */
function useTabFaces(): TabFace[] {
  const kept = useRef(new Map<string, TabFace>());
  return useRequestTabsStore(
    useSameArray((s) => {
      const next = new Map<string, TabFace>();
      const faces = s.tabs.map((t) => {
        const old = kept.current.get(t.id);
        const face = old && sameFace(old, t) ? old : { id: t.id, kind: t.kind, name: t.name, method: t.method, collectionId: t.collectionId };
        next.set(t.id, face);
        return face;
      });
      kept.current = next;
      return faces;
    }),
  );
}

/**
 * The bar's entries as they are drawn, without which one is active: a switch
 * changes none of them, so it draws neither the bar nor the chips it leaves alone.
 */
export function useTabBarItems(): Item[] {
  const order = useUiStore((s) => s.tabBarOrder);
  const faces = useTabFaces();
  const dirty = useRequestTabsStore((s) => s.dirtyTabIds);
  const stale = useRequestTabsStore((s) => s.staleTabIds);
  const marks = useTabMarks();
  return useMemo(() => {
    const byId = new Map(faces.map((f) => [f.id, f]));
    // The marks read a tab's id and item, which its face holds; they are handed the tab itself.
    const current = new Map(useRequestTabsStore.getState().tabs.map((t) => [t.id, t]));
    const items: Item[] = [];
    for (const entry of order) {
      if (entry === '__collection__') continue;
      if (entry.startsWith(COLLECTION_ENTRY)) {
        const nodeId = entry.slice(COLLECTION_ENTRY.length);
        if (!nodeId) continue;
        items.push({
          entry,
          collection: true,
          name: marks.collectionName(nodeId) ?? '…',
          dirty: marks.collectionUnsaved(nodeId),
          notSaved: marks.collectionNotSaved(nodeId),
        });
        continue;
      }
      const face = byId.get(entry);
      const tab = current.get(entry);
      if (!face || !tab) continue;
      const kind = getTabKind(face.kind);
      items.push({
        entry,
        collection: false,
        name: face.name || kind.defaultName || 'Untitled',
        method: kind.supportsRequestEditor ? face.method : undefined,
        shortLabel: kind.supportsRequestEditor ? undefined : kind.shortLabel,
        badgeColour: kind.badge?.({ kind: face.kind, method: face.method })?.color,
        dirty: !!dirty[tab.id] || marks.tabUnsaved(tab),
        notSaved: marks.tabNotSaved(tab),
        conflict: conflictOf(tab),
      });
    }
    return items;
    function conflictOf(tab: RequestTab) {
      const tooltip = marks.tabConflict(tab) ?? (stale[tab.id] ? 'Changed on the server. Your version is based on an older copy.' : undefined);
      return tooltip ? { tooltip } : undefined;
    }
  }, [order, faces, dirty, stale, marks]);
}

/** The bar entry shown in the main area: a tab's id or a folder entry, undefined while none is. */
function useActiveEntry(): string | undefined {
  const activeView = useUiStore((s) => s.activeView);
  const selected = useUiStore((s) => s.selectedCollectionNodeId);
  const activeTabId = useRequestTabsStore((s) => s.activeTabId);
  if (activeView === 'collection') return selected ? COLLECTION_ENTRY + selected : undefined;
  return activeView === 'request' ? (activeTabId ?? undefined) : undefined;
}

/** Whether `entry` is the active one: each chip asks for its own, so a switch wakes the two chips it changes. */
function useIsActive(entry: string): boolean {
  const folder = entry.startsWith(COLLECTION_ENTRY);
  const tabShown = useIsActiveTab(entry) && !folder;
  // The answer itself, not the view alone: a change of view then wakes only the chip it concerns.
  return useUiStore((s) =>
    folder ? s.activeView === 'collection' && s.selectedCollectionNodeId === entry.slice(COLLECTION_ENTRY.length) : tabShown && s.activeView === 'request',
  );
}

function ChipIcon({ item }: { item: Item }) {
  if (item.collection) return <Folder size={16} color="var(--color-folder)" style={{ flexShrink: 0 }} />;
  const text = item.method ?? item.shortLabel;
  if (!text) return null;
  return (
    <Box
      component="span"
      sx={{
        fontSize: 10,
        fontWeight: 700,
        textTransform: 'uppercase',
        flexShrink: 0,
        color: item.method ? methodColour(item.method) : (item.badgeColour ?? 'var(--color-text-muted)'),
      }}
    >
      {text}
    </Box>
  );
}

function selectItem(item: Item) {
  const ui = useUiStore.getState();
  if (item.collection) {
    ui.setSelectedCollectionNodeId(item.entry.slice(COLLECTION_ENTRY.length));
  } else {
    useRequestTabsStore.getState().setActiveTab(item.entry);
    // A view already shown is not set again: every set wakes each of the store's readers.
    if (ui.activeView !== 'request') ui.setActiveView('request');
  }
}

function closeItem(item: Item) {
  if (!item.collection) return void closeTabsWithGuards([item.entry]);
  const wasSelected = useUiStore.getState().removeCollectionTab(item.entry);
  const first = useRequestTabsStore.getState().tabs[0];
  if (wasSelected && first) useRequestTabsStore.getState().setActiveTab(first.id);
}

const sameItem = (a: Item, b: Item) =>
  a.entry === b.entry &&
  a.collection === b.collection &&
  a.name === b.name &&
  a.method === b.method &&
  a.shortLabel === b.shortLabel &&
  a.badgeColour === b.badgeColour &&
  a.dirty === b.dirty &&
  a.notSaved === b.notSaved &&
  a.conflict?.tooltip === b.conflict?.tooltip;

interface ChipEntryProps {
  item: Item;
  dragged: string | null;
  setDragged: (entry: string | null) => void;
  setMenu: (menu: { x: number; y: number; tabId: string }) => void;
}

// With many tabs open, a switch redraws only the two chips whose state changed.
const ChipEntry = memo(
  function ChipEntry({ item, dragged, setDragged, setMenu }: ChipEntryProps) {
    const active = useIsActive(item.entry);
    // Kept while the item is: a switch then draws the chip's frame, not its icon, name and close button.
    const icon = useMemo(() => <ChipIcon item={item} />, [item]);
    const onClose = useCallback(() => closeItem(item), [item]);
    return (
      <TabChip
        icon={icon}
        name={item.name}
        isActive={active}
        isDirty={item.dirty}
        notSaved={item.notSaved}
        conflict={item.conflict}
        closeAriaLabel={item.collection ? 'Close collection tab' : 'Close tab'}
        onSelect={() => selectItem(item)}
        onClose={onClose}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!item.collection) setMenu({ x: e.clientX, y: e.clientY, tabId: item.entry });
        }}
        dragProps={{
          draggable: true,
          'data-entry': item.entry,
          onDragStart: (e: React.DragEvent) => {
            setDragged(item.entry);
            e.dataTransfer.effectAllowed = 'move';
            e.dataTransfer.setData('text/plain', item.entry);
          },
          onDragOver: (e: React.DragEvent) => {
            if (dragged) e.preventDefault();
          },
          onDrop: (e: React.DragEvent) => {
            e.preventDefault();
            if (!dragged || dragged === item.entry) return;
            const order = useUiStore.getState().tabBarOrder;
            const from = order.indexOf(dragged);
            const to = order.indexOf(item.entry);
            // Dropping on a chip to the right puts the dragged one after it.
            const before = from < to ? (order[to + 1] ?? null) : item.entry;
            useUiStore.getState().moveTabBarEntry(dragged, before);
            setDragged(null);
          },
          onDragEnd: () => setDragged(null),
        }}
      />
    );
  },
  (a, b) => sameItem(a.item, b.item) && a.dragged === b.dragged && a.setDragged === b.setDragged && a.setMenu === b.setMenu,
);

export function TabBar() {
  const items = useTabBarItems();
  const [menu, setMenu] = useState<{ x: number; y: number; tabId: string } | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const list = useRef<HTMLDivElement>(null);

  // A switch redraws the two chips whose state changed; the rest of the bar keeps what it drew.
  return (
    <div className="brx-tab-bar">
      <div ref={list} className="brx-tab-list" role="tablist" aria-label="Open tabs" onWheel={scrollSideways} onKeyDown={moveFocus}>
        {items.map((item) => (
          <ChipEntry key={item.entry} item={item} dragged={dragged} setDragged={setDragged} setMenu={setMenu} />
        ))}
      </div>
      <RevealActiveChip list={list} count={items.length} />
      <TabBarTools />
      <TabContextMenu menu={menu} onClose={closeMenu} />
    </div>
  );
}

/**
 * Brings the active chip into the bar's view: a tab made active from elsewhere (the tree, the
 * history, a shortcut) may sit past the bar's edge. Drawn apart from the bar, so a switch draws this alone.
 */
function RevealActiveChip({ list, count }: { list: React.RefObject<HTMLDivElement | null>; count: number }) {
  const activeEntry = useActiveEntry();
  // Measured once the switch is drawn: measuring here would lay out the newly shown view inside the click.
  useEffect(() => {
    const el = list.current;
    if (!el || !activeEntry) return;
    return afterFrame(() => {
      // Found by its entry, not by a walk over every chip of the bar.
      const chip = el.querySelector<HTMLElement>(`[role="tab"][data-entry="${activeEntry.replace(/["\\]/g, '\\$&')}"]`);
      if (chip) revealChip(el, chip);
    });
  }, [list, activeEntry, count]);
  return null;
}

/** Scrolls the bar just enough that the chip is wholly inside it; the page around it does not move. */
function revealChip(bar: HTMLElement, chip: HTMLElement) {
  const b = bar.getBoundingClientRect();
  const c = chip.getBoundingClientRect();
  if (c.left < b.left) bar.scrollLeft -= b.left - c.left;
  else if (c.right > b.right) bar.scrollLeft += Math.min(c.right - b.right, c.left - b.left);
}

// A mouse wheel turns only vertically; over the bar it moves the chips sideways.
function scrollSideways(e: React.WheelEvent<HTMLElement>) {
  if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
  e.currentTarget.scrollLeft += e.deltaY;
}

// The arrow keys, Home and End move the focus from chip to chip; focusing one brings it into view.
function moveFocus(e: React.KeyboardEvent<HTMLElement>) {
  const chips = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')];
  const at = chips.findIndex((c) => c === document.activeElement);
  if (at < 0) return;
  const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: chips.length - 1 }[e.key];
  if (to === undefined || to < 0 || to >= chips.length) return;
  e.preventDefault();
  chips[to].focus();
  revealChip(e.currentTarget, chips[to]);
}

const TabBarTools = memo(function TabBarTools() {
  return (
    <>
      <div className="brx-tab-bar-tools">
        <Tooltip title="New tab">
          <IconButton aria-label="New request" onClick={() => openNewTab(NEW_TAB_KIND)} sx={{ width: 32, height: 32 }}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      </div>
      <div className="brx-spacer" />
      <div className="brx-tab-bar-end">
        <EnvironmentSelector />
      </div>
    </>
  );
});

const TabContextMenu = memo(function TabContextMenu({
  menu,
  onClose,
}: {
  menu: { x: number; y: number; tabId: string } | null;
  onClose: () => void;
}) {
  const ids = useRequestTabsStore(useSameArray((s) => s.tabs.map((t) => t.id)));
  const index = menu ? ids.indexOf(menu.tabId) : -1;
  const run = (targets: string[]) => {
    onClose();
    void closeTabsWithGuards(targets);
  };
  return (
    <OpenedOnce open={!!menu && index >= 0}>
      <Menu
        open={!!menu && index >= 0}
        onClose={onClose}
        anchorReference="anchorPosition"
        anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}
        slotProps={{ list: { dense: true } }}
      >
        <MenuItem onClick={() => run([menu!.tabId])}>Close</MenuItem>
        <MenuItem disabled={ids.length <= 1} onClick={() => run(ids.filter((id) => id !== menu!.tabId))}>
          Close other tabs
        </MenuItem>
        <MenuItem disabled={index === ids.length - 1} onClick={() => run(ids.slice(index + 1))}>
          Close tabs to the right
        </MenuItem>
        <MenuItem disabled={ids.length === 0} onClick={() => run(ids)}>
          Close all tabs
        </MenuItem>
      </Menu>
    </OpenedOnce>
  );
});

function EnvironmentSelector() {
  const environments = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const setActive = useEnvironmentStore((s) => s.setActiveEnvironment);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const active = environments.find((e) => e.id === activeId);
  const label = activeId === null ? 'No environment' : (active?.name ?? 'No env');
  const choose = (id: string | null) => {
    setActive(id);
    setAnchor(null);
  };
  return (
    <>
      <Tooltip title={label}>
        <Button
          variant="outlined"
          size="small"
          aria-label="Select environment"
          onClick={(e) => setAnchor(e.currentTarget)}
          startIcon={<Layers size={14} />}
          endIcon={<ChevronDown size={14} />}
          sx={{
            minWidth: 160,
            maxWidth: 220,
            height: 28,
            justifyContent: 'space-between',
            fontSize: 12,
            color: activeId ? 'text.primary' : 'var(--color-text-muted)',
          }}
        >
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', flex: 1, textAlign: 'left' }}>
            {label}
          </Box>
        </Button>
      </Tooltip>
      <OpenedOnce open={!!anchor}>
        <Menu
          open={!!anchor}
          anchorEl={anchor}
          onClose={() => setAnchor(null)}
          anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
          transformOrigin={{ vertical: 'top', horizontal: 'right' }}
          slotProps={{ paper: { sx: { minWidth: 200, maxHeight: 320 } } }}
        >
          <MenuItem onClick={() => choose(null)} sx={{ color: 'var(--color-text-muted)' }}>
            <ListItemIcon>{activeId === null && <Check size={14} />}</ListItemIcon>
            No environment
          </MenuItem>
          <Divider />
          {environments.map((env) => (
            <MenuItem key={env.id} onClick={() => choose(env.id)}>
              <ListItemIcon>{env.id === activeId && <Check size={14} />}</ListItemIcon>
              {env.name}
            </MenuItem>
          ))}
        </Menu>
      </OpenedOnce>
    </>
  );
}
