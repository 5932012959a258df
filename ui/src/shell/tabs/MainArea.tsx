import { Suspense } from 'react';
import { Box, Button, CircularProgress } from '@mui/material';
import { useUiStore } from '@/stores/useUiStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { getCreateMenuGroups, getTabKind, isRequestKind } from '@/stores/tabKinds/registry';
import { tabBanners } from '@/stores/tabMarks';
import { EmptyState } from '@/components/EmptyState';
import { ResponseSplit } from '@/components/ResponseSplit';
import { AppLogo } from '@/components/AppLogo';
import { CollectionOverview } from '@/features/collections';
import { openNewTab } from '../actions';

export function MainArea() {
  const activeView = useUiStore((s) => s.activeView);
  const selected = useUiStore((s) => s.selectedCollectionNodeId);
  const activeTab = useRequestTabsStore((s) => s.tabs.find((t) => t.id === s.activeTabId) ?? null);
  const updateTab = useRequestTabsStore((s) => s.updateTab);

  if (selected && (activeView === 'collection' || !activeTab)) {
    return <CollectionOverview />;
  }
  if (!activeTab) return <WelcomeScreen />;
  const kind = getTabKind(activeTab.kind);
  const Panel = kind.Panel;
  const banners = isRequestKind(activeTab.kind) ? tabBanners().map((Banner, i) => <Banner key={i} tab={activeTab} />) : null;
  if (kind.layout === 'full') {
    return (
      <Box key={activeTab.id} sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="tab-panel">
        <Suspense fallback={<Loading />}>
          {banners}
          <Panel tab={activeTab} updateTab={updateTab} />
        </Suspense>
      </Box>
    );
  }
  return <SplitArea key={activeTab.id} tabId={activeTab.id} panel={
        <Suspense fallback={<Loading />}>
          {banners}
          <Panel tab={activeTab} updateTab={updateTab} />
        </Suspense>
      } />;
}

function Loading() {
  return (
    <Box sx={{ flex: 1, display: 'grid', placeItems: 'center' }}>
      <CircularProgress size={20} />
    </Box>
  );
}

function SplitArea({ tabId, panel }: { tabId: string; panel: React.ReactNode }) {
  const collapsedStored = useUiStore((s) => s.responsePanelCollapsedByTabId[tabId]);
  const share = useUiStore((s) => s.responsePanelHeight);
  const setShare = useUiStore((s) => s.setResponsePanelHeight);
  const setCollapsed = useUiStore((s) => s.setResponsePanelCollapsed);
  // Kinds drawn here bring no response of their own yet: the panel starts collapsed.
  const collapsed = collapsedStored ?? true;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="tab-panel">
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
    <Box sx={{ flex: 1, backgroundColor: 'var(--color-surface-1)', overflow: 'auto' }}>
      <EmptyState icon={<AppLogo size={56} />} title="Brevane" description="API client">
        <Box sx={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: 1, maxWidth: 560 }}>
          {groups.flatMap((g) =>
            g.items.map(({ kind, label, Icon }) => (
              <Button
                key={kind}
                variant="outlined"
                startIcon={<Icon size={16} />}
                onClick={() => openNewTab(kind)}
                sx={{ minWidth: 120 }}
              >
                {label}
              </Button>
            )),
          )}
        </Box>
      </EmptyState>
    </Box>
  );
}
