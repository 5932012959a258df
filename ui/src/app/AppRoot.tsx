import { Component, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { useSameArray } from '@/stores/sameArray';
import { Box, Button, CssBaseline, Typography } from '@mui/material';
import { getCurrentWindow, onCloseRequested, onResized } from '@/platform/window';
import { saveWindowSize } from '@/platform/appShell';
import { AppThemeProvider } from '@/theme/AppThemeProvider';
import type { ThemeMode } from '@/theme/palette';
import { useUiStore } from '@/stores/useUiStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { AppHeader } from '@/shell/AppHeader';
import { SidebarColumn } from '@/shell/sidebar/SidebarColumn';
import { TabBar } from '@/shell/tabs/TabBar';
import { MainArea } from '@/shell/tabs/MainArea';
import { lazyView } from '@/components/lazyView';
import { useGlobalShortcuts } from '@/shell/shortcuts';
import { NEW_TAB_KIND } from '@/shell/actions';
import {
  AccountMenu,
  SignInScreen,
  backfillAccountProfiles,
  followActiveAccount,
  registerDeepLinkHandler,
  serverInfoService,
  useAppAuthStore,
} from '@/features/accounts';
import { CollectionOverview } from '@/features/collections';
import { runStartupChain } from './startupChain';
import { flushTabsEverywhere } from './tabsMirror';
import { setUpdateHooks } from '@/features/updates';
import { CrashReportDialog, RENDER_SOURCE, reportUiError } from '@/features/crash';
import { listWorkbenchOverlays, type OverlayPlace } from '@/stores/workbench/overlays';
import { useWorkbenchStandIn } from '@/stores/workbench/standIns';
import { afterFirstPaint, noteRootCommitted } from './firstPaint';
import { removeBootFrame } from './bootFrame';
import { flushStoredWrites } from '@/stores/persisted';
import { preloadTabPanels } from '@/stores/tabKinds/registry';
import { listSidebarModules } from '@/stores/workbench/sidebarModules';
import { preloadTooltip } from '@/components/tooltip/Tooltip';

// What the first frame does not show loads after it.
const CommandPalette = lazyView(() => import('@/shell/CommandPalette'), 'CommandPalette');
const TxCloseDialog = lazyView(() => import('@/shell/tabs/CloseDialogs'), 'TxCloseDialog');
const PendingEditsDialog = lazyView(() => import('@/shell/tabs/CloseDialogs'), 'PendingEditsDialog');
const UnsavedTabsDialog = lazyView(() => import('@/shell/tabs/CloseDialogs'), 'UnsavedTabsDialog');
const SaveToCollectionDialog = lazyView(() => import('@/shell/SaveToCollectionDialog'), 'SaveToCollectionDialog');
const TextContextMenu = lazyView(() => import('@/shell/TextContextMenu'), 'TextContextMenu');
const ConsolePanel = lazyView(() => import('@/shell/console/ConsolePanel'), 'ConsolePanel');
const NotificationHost = lazyView(() => import('@/shell/NotificationHost'), 'NotificationHost');

const THEME_KEY = 'brevane-theme';
export const RESIZE_SETTLE_MS = 300;

export function getPreferredTheme(): ThemeMode {
  try {
    return window.localStorage.getItem(THEME_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function savePreferredTheme(theme: ThemeMode): void {
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // The preference is then lost at the next start.
  }
}

/** Saves what would be lost when the window goes away; each step's failure is ignored. */
export async function flushBeforeClose(): Promise<void> {
  flushStoredWrites();
  await workbenchHooks.flushAutosaves().catch(() => {});
  await flushTabsEverywhere().catch(() => {});
  await workbenchHooks.writeCloseRecords().catch(() => {});
}
setUpdateHooks({ flushBeforeClose, refreshServerInfo: () => serverInfoService.refreshAll() });

function useFirstPaintDone(): boolean {
  const [done, setDone] = useState(false);
  useEffect(() => {
    let gone = false;
    void afterFirstPaint().then(() => !gone && setDone(true));
    return () => {
      gone = true;
    };
  }, []);
  return done;
}

/** Pieces that nothing shows at first (dialogs, menus): mounted once the first frame is drawn, each loading on its own. */
function AfterFirstPaint({ children }: { children: ReactNode }) {
  return useFirstPaintDone() ? <Suspense fallback={null}>{children}</Suspense> : null;
}

/** What the areas keep mounted in one place of the root. */
function Overlays({ place }: { place: OverlayPlace }) {
  return (
    <AfterFirstPaint>
      {listWorkbenchOverlays(place).map(({ id, Component }) => (
        <Suspense key={id} fallback={null}>
          <Component />
        </Suspense>
      ))}
    </AfterFirstPaint>
  );
}

function useWindowLifecycle() {
  useEffect(() => {
    const win = getCurrentWindow();
    if (!win) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const offs: (() => void)[] = [];
    let gone = false;
    const keep = (off: () => void) => (gone ? off() : offs.push(off));
    onResized((size) => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(async () => {
        timer = null;
        let maximized: boolean;
        try {
          maximized = size.maximized ?? (await win.isMaximized());
        } catch {
          void saveWindowSize(size.width, size.height).catch(() => {});
          return;
        }
        void saveWindowSize(size.width, size.height, maximized).catch(() => {});
      }, RESIZE_SETTLE_MS);
    }).then(keep, () => {});
    onCloseRequested(async () => {
      await flushBeforeClose();
      await win.destroy().catch(() => {});
    }).then(keep, () => {});
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      offs.forEach((off) => off());
    };
  }, []);
}

/** Keeps the tab bar's order and the active tab in step with the open tabs; draws nothing, so a tab switch redraws no more than what shows the tabs. */
function TabsConsistency() {
  useTabsConsistency();
  return null;
}

function useTabsConsistency() {
  // The ids alone: an edit inside a tab changes the list but not its ids, and must not
  // draw the root again.
  const ids = useRequestTabsStore(useSameArray((s) => s.tabs.map((t) => t.id)));
  const activeTabId = useRequestTabsStore((s) => s.activeTabId);
  useEffect(() => {
    useUiStore.getState().syncTabBarOrder(ids);
  }, [ids]);
  useEffect(() => {
    if (ids.length > 0 && !ids.includes(activeTabId ?? '')) useRequestTabsStore.getState().setActiveTab(ids[ids.length - 1]);
  }, [ids, activeTabId]);
}

/** True while no account is active or the active one must sign in again. */
function useSignedOut(): boolean {
  return useAppAuthStore((s) => {
    const active = s.accounts.find((a) => a.id === s.activeAccountId);
    return !active || active.needsReauth === true;
  });
}

function useAccountLinks() {
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    const unfollow = followActiveAccount();
    void registerDeepLinkHandler((access, refresh) => useAppAuthStore.getState().addAccountFromDeepLink(access, refresh)).then(
      (off) => {
        if (gone) return off?.();
        stop = off;
        backfillAccountProfiles();
      },
    );
    return () => {
      gone = true;
      unfollow();
      stop?.();
    };
  }, []);
}

/** Runs the loads one after another, each when the page is next idle, so none takes a frame from the user. */
function loadWhenIdle(loads: (() => Promise<unknown>)[]): void {
  const next = () => {
    const load = loads.shift();
    if (!load) return;
    const run = () => void load().catch(() => {}).finally(next);
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 5000 });
    else setTimeout(run, 50);
  };
  next();
}

/**
 * Once the first frame is drawn, the views of the open tabs' kinds and of a new
 * tab (Ctrl+N) load in the background: tabs opened or shown right after the
 * start then draw their view at once instead of waiting for its code behind a
 * spinner (and many of them then all drawing at once in the background).
 */
function usePreloadTabViews() {
  useEffect(() => {
    void afterFirstPaint().then(() => {
      preloadTabPanels([NEW_TAB_KIND, ...useRequestTabsStore.getState().tabs.map((t) => t.kind)]);
      // The first hover over a control then shows its tooltip without waiting for its code,
      // and the first collection chosen shows at once.
      void preloadTooltip().catch(() => {});
      void CollectionOverview.preload().catch(() => {});
      // The sidebar's other panels (databases, mocks, tunnels, history, ...) then come in the
      // background, so the first one opened draws at once too.
      loadWhenIdle(
        listSidebarModules()
          .map((m) => (m.Panel as { preload?: () => Promise<unknown> } | undefined)?.preload)
          .filter((preload): preload is () => Promise<unknown> => typeof preload === 'function'),
      );
    });
  }, []);
}

function Workbench({ accountMenu }: { accountMenu?: ReactNode }) {
  const consoleOpen = useUiStore((s) => s.consoleOpen);
  useGlobalShortcuts(true);
  usePreloadTabViews();
  return (
    <>
      <TabsConsistency />
      <AfterFirstPaint>
        <CommandPalette />
        <TxCloseDialog />
        <PendingEditsDialog />
        <UnsavedTabsDialog />
        <SaveToCollectionDialog />
      </AfterFirstPaint>
      <Overlays place="workbench" />
      <AppHeader accountMenu={accountMenu} />
      <Overlays place="banner" />
      <div className="brx-frame-row">
        <SidebarColumn />
        <main className="brx-frame-main" data-testid="app-ready">
          <TabBar />
          <div className="brx-frame-column">
            <MainArea />
          </div>
          {consoleOpen && (
            <Box sx={{ height: '12rem', flexShrink: 0, borderTop: '1px solid var(--color-border)' }}>
              <Suspense fallback={null}>
                <ConsolePanel />
              </Suspense>
            </Box>
          )}
        </main>
      </div>
    </>
  );
}

/** The chosen theme, saved and on the page's theme attribute; draws nothing. */
function ThemeChoice() {
  const theme = useUiStore((s) => s.theme);
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    savePreferredTheme(theme);
  }, [theme]);
  return null;
}

/** The toolkit's theme, started in the chosen one; a switch later draws nothing here again but the choice's own record. */
export function ThemedRoot({ children }: { children: ReactNode }) {
  const [start] = useState(() => useUiStore.getState().theme);
  return (
    <>
      <ThemeChoice />
      <AppThemeProvider mode={start}>{children}</AppThemeProvider>
    </>
  );
}

export function AppRoot({ onMounted }: { onMounted?: () => void }) {
  const signedOut = useSignedOut();
  const standIn = useWorkbenchStandIn();
  const first = useRef(true);

  if (first.current) {
    first.current = false;
    const preferred = getPreferredTheme();
    if (useUiStore.getState().theme !== preferred) useUiStore.getState().setTheme(preferred);
  }

  useWindowLifecycle();
  useAccountLinks();

  useEffect(() => {
    noteRootCommitted();
    // The chain's steps run in their order once the first frame is drawn.
    void afterFirstPaint().then(() => runStartupChain());
    onMounted?.();
  }, [onMounted]);

  return (
    <ThemedRoot>
      <CssBaseline enableColorScheme />
      <div className="brx-app">
        <AfterFirstPaint>
          <NotificationHost />
          <TextContextMenu />
        </AfterFirstPaint>
        {signedOut ? <SignInScreen /> : (standIn ?? <Workbench accountMenu={<AccountMenu />} />)}
        <Overlays place="app" />
      </div>
    </ThemedRoot>
  );
}

export class AppErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  // Before the first frame of the root is drawn (a mount runs ahead of the paint): the picture
  // of the frame and the real one never show together, and an error screen drawn at once is not
  // hidden behind the picture.
  componentDidMount() {
    removeBootFrame();
  }

  componentDidCatch(error: Error, info: { componentStack?: string | null }) {
    reportUiError(RENDER_SOURCE, error, info.componentStack ?? undefined);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <AppThemeProvider mode="dark">
        <CssBaseline />
        <Box sx={{ height: '100vh', display: 'grid', placeItems: 'center', p: 4 }}>
          <Box sx={{ maxWidth: 480, textAlign: 'center' }}>
            <Typography component="h1" sx={{ fontSize: 20, fontWeight: 600, mb: 1 }}>
              Brevane hit an unexpected error
            </Typography>
            <Typography sx={{ color: 'text.secondary', mb: 3 }}>
              You can reload the window. A crash report dialog should also appear.
            </Typography>
            <Button variant="contained" onClick={() => window.location.reload()}>
              Reload
            </Button>
          </Box>
        </Box>
        <Suspense fallback={null}>
          <CrashReportDialog />
        </Suspense>
      </AppThemeProvider>
    );
  }
}
