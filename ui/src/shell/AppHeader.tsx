import { Suspense, useState, type ReactNode } from 'react';
import { Button, Divider, IconButton, Menu, MenuItem } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { House, Menu as MenuIcon, Settings } from 'lucide-react';
import { getCurrentWindow, type AppWindow } from '@/platform/window';
import { useUiStore } from '@/stores/useUiStore';
import { WindowControls } from './WindowControls';
import { OpenedOnce } from '@/components/OpenedOnce';
import { TitleBarWorkspaceSwitcher } from '@/features/workspaces';
import { TeamsMenu } from '@/features/sync';
import { SettingsUpdateLine, UpdateDot } from '@/features/updates';
import { useMcpSettingsStore } from '@/features/mcp';
import { lazyView } from '@/components/lazyView';

// The load-test area (its run store, plans and history) loads when its dialog is first asked for.
const VerifiedTargetsDialogHost = lazyView(() => import('@/features/load-tests'), 'VerifiedTargetsDialogHost');
const openVerifiedTargets = () => import('@/features/load-tests').then((m) => m.openVerifiedTargets());


/**
 * The strip that replaces the system title bar. `accountMenu` is the account
 * area's menu, drawn between the settings menu and the window buttons.
 */
export function AppHeader({ accountMenu }: { accountMenu?: ReactNode }) {
  // Taken once at mount: outside the program there is no window to control.
  const [win] = useState<AppWindow | null>(() => getCurrentWindow());
  const sidebarOpen = useUiStore((s) => s.sidebarOpen);
  const toggleSidebar = useUiStore((s) => s.toggleSidebar);

  const onDragAreaMouseDown = (e: React.MouseEvent) => {
    if (!win || e.button !== 0) return;
    if (e.detail === 2) {
      void win.toggleMaximize().catch(() => {});
      return;
    }
    void win.startDragging().catch(() => {});
  };

  return (
    <header className="brx-header">
      <div className="brx-header-group is-start">
        {!sidebarOpen && (
          <Tooltip title="Open menu">
            <IconButton size="small" aria-label="Open menu" onClick={toggleSidebar}>
              <MenuIcon size={16} />
            </IconButton>
          </Tooltip>
        )}
        <Button size="small" variant="text" startIcon={<House size={15} />} onClick={() => useUiStore.getState().setActiveView('request')}>
          Home
        </Button>
        <TitleBarWorkspaceSwitcher />
      </div>
      <div className="brx-header-drag" data-brevane-drag-region onMouseDown={onDragAreaMouseDown} />
      <div className="brx-header-group">
        <TeamsMenu />
        <SettingsMenu />
        <div className="brx-header-slot" data-slot="account-menu">
          {accountMenu}
        </div>
        {win && <WindowControls win={win} />}
      </div>
    </header>
  );
}

export function SettingsMenu() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [targetsAsked, setTargetsAsked] = useState(false);
  const close = () => setAnchor(null);
  return (
    <>
      <Tooltip title="Settings">
        <IconButton size="small" aria-label="Settings" onClick={(e) => setAnchor(e.currentTarget)}>
          <UpdateDot>
            <Settings size={16} />
          </UpdateDot>
        </IconButton>
      </Tooltip>
      <OpenedOnce open={!!anchor}>
        <Menu
          open={!!anchor}
          anchorEl={anchor}
          onClose={close}
          anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
          transformOrigin={{ vertical: 'top', horizontal: 'right' }}
          slotProps={{ paper: { sx: { minWidth: 220 } } }}
        >
          <MenuItem
            onClick={() => {
              close();
              useMcpSettingsStore.getState().openDialog();
            }}
          >
            AI access (MCP)…
          </MenuItem>
          <MenuItem
            onClick={() => {
              close();
              setTargetsAsked(true);
              void openVerifiedTargets();
            }}
          >
            Verified targets…
          </MenuItem>
          <Divider />
          <SettingsUpdateLine fallbackVersion={__APP_VERSION__} onAction={close} />
        </Menu>
      </OpenedOnce>
      {targetsAsked && (
        <Suspense fallback={null}>
          <VerifiedTargetsDialogHost />
        </Suspense>
      )}
    </>
  );
}
