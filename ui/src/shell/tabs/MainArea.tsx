import { memo, Suspense, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useSameArray } from '@/stores/sameArray';
import { Box, CircularProgress } from '@mui/material';
import { useUiStore } from '@/stores/useUiStore';
import { updateTabInStore, useRequestTabsStore, useTabSelector, wholeTab } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/tab';
import { getCreateMenuGroups, getTabKind, isRequestKind } from '@/stores/tabKinds/registry';
import { tabBanners } from '@/stores/tabMarks';
import { EmptyState } from '@/components/EmptyState';
import { ResponseSplit } from '@/components/ResponseSplit';
import { AppLogo } from '@/components/AppLogo';
import { CollectionOverview, RequestBreadcrumb } from '@/features/collections';
import { openNewTab } from '../actions';
import { createPane, createPaneHost, hidePane, keptPanes, showPane } from './tabPanes';

const fill = { flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' } as const;
// The frame the panes' host sits in, styled without the theme: the main area draws it on every switch.
const hostShown = fill;
const hostHidden = { ...fill, display: 'none' } as const;

/**
 * The selected collection, the active tab's view, or the welcome screen. The
 * views of the tabs shown lately stay mounted and in the document while
 * hidden, so a switch back only uncovers the kept view.
 */
export function MainArea() {
  const activeView = useUiStore((s) => s.activeView);
  const selected = useUiStore((s) => s.selectedCollectionNodeId);
  const activeTabId = useRequestTabsStore((s) => (s.tabs.some((t) => t.id === s.activeTabId) ? s.activeTabId : null));
  const tabIds = useRequestTabsStore(useSameArray((s) => s.tabs.map((t) => t.id)));
  const recent = useRef<string[]>([]);
  const [host] = useState(() => createPaneHost());
  // Kept across draws: a new callback each draw would detach and attach the host's frame on every switch.
  const placeHost = useCallback((el: HTMLElement | null) => void (el && host.parentNode !== el && el.appendChild(host)), [host]);

  const showCollection = !!selected && (activeView === 'collection' || !activeTabId);
  const kept = keptPanes(recent.current, activeTabId, new Set(tabIds));
  recent.current = kept;
  const shown = showCollection ? null : activeTabId;

  return (
    <>
      {showCollection && (
        <Suspense fallback={null}>
          <CollectionOverview />
        </Suspense>
      )}
      {!showCollection && !activeTabId && <WelcomeScreen />}
      <div ref={placeHost} style={shown ? hostShown : hostHidden} />
      {tabIds
        .filter((id) => kept.includes(id))
        .map((id) => (
          <TabPane key={id} tabId={id} visible={id === shown} host={host} />
        ))}
    </>
  );
}

/** One tab's view in its own container, hidden and inert unless it is the shown tab. */
const TabPane = memo(function TabPane({ tabId, visible, host }: { tabId: string; visible: boolean; host: HTMLElement }) {
  const [pane] = useState(() => createPane());
  // The same element every time: a switch redraws nothing inside the pane.
  const view = useMemo(() => <TabView tabId={tabId} />, [tabId]);
  // The shown pane is put in place before its content is first laid out, so a
  // new tab's fields measure and take focus in the document.
  if (visible) showPane(host, pane);
  useLayoutEffect(() => {
    if (!visible) hidePane(pane);
  }, [visible, pane]);
  useLayoutEffect(() => () => pane.remove(), [pane]);
  return createPortal(view, pane);
});

/** A tab's frame: it reads only the tab's kind, so an edit of the tab draws the panel inside and not the frame. */
function TabView({ tabId }: { tabId: string }) {
  const kindName = useTabSelector(tabId, kindOf);
  if (kindName === undefined) return null;
  const content = (
    <Suspense fallback={<Loading />}>
      <TabContent tabId={tabId} />
    </Suspense>
  );
  if (getTabKind(kindName).layout === 'full') {
    return (
      <Box sx={fill} data-testid="tab-panel">
        {content}
      </Box>
    );
  }
  return <SplitArea tabId={tabId} panel={content} />;
}

/**
 * The tab's breadcrumb and banners and its kind's panel. The frame reads only what the breadcrumb
 * and banners show (the kind and the saved item), so an edit of the tab draws neither of them:
 * only the panel's host reads the whole tab.
 */
function TabContent({ tabId }: { tabId: string }) {
  const kind = useTabSelector(tabId, kindOf);
  const collectionId = useTabSelector(tabId, collectionOf);
  if (kind === undefined) return null;
  return (
    <>
      {isRequestKind(kind) && <RequestBreadcrumb tabId={tabId} nodeId={collectionId} />}
      {isRequestKind(kind) && <TabBanners tabId={tabId} collectionId={collectionId} />}
      <TabPanelHost tabId={tabId} />
    </>
  );
}

const TabBanners = memo(function TabBanners({ tabId, collectionId }: { tabId: string; collectionId: string | undefined }) {
  return tabBanners().map((Banner, i) => <Banner key={i} tabId={tabId} collectionId={collectionId} />);
});

/**
 * The kind's panel, given the whole tab. A kind whose panel names the fields it reads (its parts read
 * the rest themselves) is drawn again only when one of those changed, so a key typed into a field draws
 * neither this host nor the panel; any other kind's panel gets the tab as it is now.
 */
function TabPanelHost({ tabId }: { tabId: string }) {
  const tab = useTabSelector(tabId, wholeTab, samePanelInput);
  if (!tab) return null;
  const Panel = getTabKind(tab.kind).Panel;
  return <Panel tab={tab} updateTab={updateTabInStore} />;
}

const kindOf = (t: RequestTab | undefined) => t?.kind;
const collectionOf = (t: RequestTab | undefined) => t?.collectionId;

function samePanelInput(a: RequestTab | undefined, b: RequestTab | undefined): boolean {
  if (!a || !b || a.kind !== b.kind) return a === b;
  const reads = getTabKind(b.kind).panelReads;
  return !!reads && reads.every((k) => Object.is(a[k], b[k]));
}

function Loading() {
  return (
    <Box sx={{ flex: 1, display: 'grid', placeItems: 'center' }}>
      <CircularProgress size={20} />
    </Box>
  );
}

function SplitArea({ tabId, panel }: { tabId: string; panel: ReactNode }) {
  const collapsedStored = useUiStore((s) => s.responsePanelCollapsedByTabId[tabId]);
  const share = useUiStore((s) => s.responsePanelHeight);
  const setShare = useUiStore((s) => s.setResponsePanelHeight);
  const setCollapsed = useUiStore((s) => s.setResponsePanelCollapsed);
  // Kinds drawn here bring no response of their own yet: the panel starts collapsed.
  const collapsed = collapsedStored ?? true;
  return (
    <Box sx={fill} data-testid="tab-panel">
      <ResponseSplit
        editor={panel}
        response={<EmptyState description="Send the request to see its response here." />}
        share={share}
        onShareChange={setShare}
        collapsed={collapsed}
        onCollapsedChange={(c) => setCollapsed(tabId, c)}
      />
    </Box>
  );
}

export function WelcomeScreen() {
  const groups = getCreateMenuGroups();
  return (
    <div className="brx-welcome">
      <EmptyState icon={<AppLogo size={56} />} title="Brevane" description="API client">
        <div className="brx-welcome-kinds">
          {groups.flatMap((g) =>
            g.items.map(({ kind, label, Icon }) => (
              <button key={kind} type="button" className="brx-button-outlined" onClick={() => openNewTab(kind)}>
                <span className="brx-button-start-icon">
                  <Icon size={16} />
                </span>
                {label}
              </button>
            )),
          )}
        </div>
      </EmptyState>
    </div>
  );
}
