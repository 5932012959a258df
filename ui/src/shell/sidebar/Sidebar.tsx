import type { LucideIcon } from 'lucide-react';
import { useState } from 'react';
import { Box, Button, ButtonBase, Divider, IconButton, Menu, MenuItem, Tooltip, Typography } from '@mui/material';
import { Boxes, ChevronsLeft, ChevronsRight, FolderPlus, Key, Layers, Moon, Plus, Sun, Upload, Folder } from 'lucide-react';
import { useUiStore } from '@/stores/useUiStore';
import { HistorySidebarPanel } from '@/features/history';
import { getCreateMenuGroups } from '@/stores/tabKinds/registry';
import { ComingSoonPanel } from '@/components/ComingSoonPanel';
import { showNotification } from '@/stores/useNotificationStore';
import { openNewTab, openSingletonTab, toggleTheme } from '../actions';
import { SIDEBAR_MODULES } from './modules';
import { CollectionSidebar, createCollection, createFolder } from '@/features/collections';
import { EnvironmentList, createEnvironment } from '@/features/environments';
import { VaultDialog, VaultSidebarSection, useVaultDialogs } from '@/features/vaults';
import { useImportExportStore } from '@/features/import-export';
import { SyncHeaderButtons } from '@/features/sync';

export function MenuSectionHeader({ children }: { children: React.ReactNode }) {
  return (
    <Typography
      component="li"
      sx={{
        lineHeight: '24px',
        px: '12px',
        fontSize: 'var(--text-xs)',
        fontWeight: 600,
        letterSpacing: '0.04em',
        textTransform: 'uppercase',
        color: 'var(--color-text-muted)',
        listStyle: 'none',
      }}
    >
      {children}
    </Typography>
  );
}

export function MenuEntry({ Icon, label, onClick }: { Icon: LucideIcon; label: string; onClick: () => void }) {
  return (
    <MenuItem onClick={onClick} sx={{ fontSize: 'var(--text-md)' }}>
      <Box sx={{ minWidth: 28, display: 'flex', color: 'var(--color-text-muted)' }}>
        <Icon size={15} />
      </Box>
      {label}
    </MenuItem>
  );
}

const notYet = (what: string) => () => showNotification(`${what} is not part of this version yet.`, 'info');

export function WorkspaceToolbar() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const close = () => setAnchor(null);
  const run = (fn: () => void) => () => {
    close();
    fn();
  };
  const groups = getCreateMenuGroups();
  return (
    <Box
      sx={{
        height: 36,
        flexShrink: 0,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'flex-end',
        gap: 1,
        px: 2,
        backgroundColor: 'var(--color-surface-0)',
        borderBottom: '1px solid var(--color-border)',
      }}
    >
      <Button variant="outlined" size="small" startIcon={<Plus size={14} />} onClick={(e) => setAnchor(e.currentTarget)}>
        New
      </Button>
      <Button variant="outlined" size="small" startIcon={<Upload size={14} />} onClick={() => useImportExportStore.getState().openImport()}>
        Import
      </Button>
      <SyncHeaderButtons />
      <Menu open={!!anchor} anchorEl={anchor} onClose={close} slotProps={{ paper: { sx: { minWidth: 220 } }, list: { dense: true } }}>
        {groups.flatMap((g, i) => [
          ...(i > 0 ? [<Divider key={`d-${g.group}`} />] : []),
          <MenuSectionHeader key={`h-${g.group}`}>{g.label}</MenuSectionHeader>,
          ...g.items.map((item) => (
            <MenuEntry key={item.kind} Icon={item.Icon} label={item.label} onClick={run(() => openNewTab(item.kind))} />
          )),
        ])}
        <Divider />
        <MenuSectionHeader>Organize</MenuSectionHeader>
        <MenuEntry Icon={Folder} label="Collection" onClick={run(() => void createCollection())} />
        <MenuEntry Icon={FolderPlus} label="Folder" onClick={run(() => void createFolder())} />
        <Divider />
        <MenuSectionHeader>Workspace</MenuSectionHeader>
        <MenuEntry Icon={Layers} label="Environment" onClick={run(createEnvironment)} />
        <MenuEntry Icon={Key} label="Vault" onClick={run(() => useVaultDialogs.getState().openCreate())} />
        <MenuEntry
          Icon={Boxes}
          label="Workspace"
          onClick={run(() => {
            openSingletonTab('workspaces');
            useUiStore.getState().triggerWorkspacesCreate();
          })}
        />
      </Menu>
      <VaultDialog />
    </Box>
  );
}

export function ActivityBar() {
  const open = useUiStore((s) => s.sidebarOpen);
  const active = useUiStore((s) => s.activeSidebarModule);
  const setActive = useUiStore((s) => s.setActiveSidebarModule);
  const toggle = useUiStore((s) => s.toggleSidebar);
  return (
    <Box
      component="nav"
      aria-label="Sidebar modules"
      sx={{
        width: open ? 80 : 48,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        borderRight: open ? '1px solid var(--color-border)' : 'none',
        backgroundColor: 'var(--color-surface-0)',
        py: 0.5,
      }}
    >
      {SIDEBAR_MODULES.map((m) => {
        const isActive = m.id === active;
        const button = (
          <ButtonBase
            key={m.id}
            aria-label={m.label}
            aria-current={isActive ? 'page' : undefined}
            data-module={m.id}
            onClick={() => setActive(m.id)}
            sx={{
              position: 'relative',
              minHeight: open ? 56 : 44,
              mx: 0.5,
              my: '1px',
              borderRadius: 'var(--radius-md)',
              display: 'flex',
              flexDirection: 'column',
              gap: '4px',
              opacity: m.comingSoon ? 0.6 : 1,
              color: isActive ? 'var(--color-text-primary)' : 'var(--color-text-muted)',
              backgroundColor: isActive ? 'var(--color-button)' : 'transparent',
              transition: 'background-color 0.12s, color 0.12s',
              '&:hover': { backgroundColor: 'var(--color-button)' },
              '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)' },
              '&::before': isActive
                ? { content: '""', position: 'absolute', left: -4, top: 8, bottom: 8, width: 2, borderRadius: 1, backgroundColor: 'var(--color-accent)' }
                : undefined,
            }}
          >
            <m.Icon size={18} />
            {open && (
              <Box component="span" sx={{ fontSize: 11, fontWeight: 500, maxWidth: 72, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                {m.label}
              </Box>
            )}
          </ButtonBase>
        );
        const title = m.comingSoon ? 'Coming soon' : open ? '' : m.label;
        return title ? (
          <Tooltip key={m.id} title={title} placement="right">
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
      <Box sx={{ flex: 1 }} />
      <Tooltip title={open ? 'Collapse sidebar' : 'Expand sidebar'} placement="right">
        <IconButton aria-label={open ? 'Collapse sidebar' : 'Expand sidebar'} onClick={toggle} sx={{ mx: 0.5, borderRadius: 'var(--radius-md)' }}>
          {open ? <ChevronsLeft size={18} /> : <ChevronsRight size={18} />}
        </IconButton>
      </Tooltip>
    </Box>
  );
}

function PanelHeader({ title, plusLabel, onPlus, extra }: { title: string; plusLabel?: string; onPlus?: () => void; extra?: React.ReactNode }) {
  return (
    <Box sx={{ height: 36, display: 'flex', alignItems: 'center', px: 1.5, gap: 1, flexShrink: 0 }}>
      <Typography sx={{ flex: 1, fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', textTransform: 'uppercase', color: 'var(--color-text-muted)' }}>
        {title}
      </Typography>
      {extra}
      {plusLabel && (
        <Tooltip title={plusLabel}>
          <IconButton size="small" aria-label={plusLabel} onClick={onPlus}>
            <Plus size={16} />
          </IconButton>
        </Tooltip>
      )}
    </Box>
  );
}

function Empty({ text }: { text: string }) {
  return <Typography sx={{ px: 1.5, py: 2, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>{text}</Typography>;
}

export function SidebarPanel() {
  const active = useUiStore((s) => s.activeSidebarModule);
  const body = (() => {
    switch (active) {
      case 'collection':
        return <CollectionSidebar />;
      case 'environment':
        return <EnvironmentList />;
      case 'vault':
        return <VaultSidebarSection />;
      case 'mock':
        return (
          <>
            <PanelHeader title="Mocks" plusLabel="New mock" onPlus={notYet('Mock servers')} />
            <Empty text="No mocks yet. Use the + above." />
          </>
        );
      case 'tunnel':
        return (
          <>
            <PanelHeader title="Tunnels" plusLabel="New tunnel" onPlus={notYet('Tunnels')} />
            <Empty text="No tunnels yet. Use the + above." />
          </>
        );
      case 'database':
        return (
          <>
            <PanelHeader title="Databases" plusLabel="New data source" onPlus={notYet('Data sources')} />
            <Empty text="No data sources yet. Use the + above." />
          </>
        );
      case 'history':
        return <HistorySidebarPanel />;
      case 'flows':
        return <ComingSoonPanel label="Flows — coming soon" icon={SIDEBAR_MODULES[7].Icon} />;
      case 'test':
        return <ComingSoonPanel label="Test — coming soon" icon={SIDEBAR_MODULES[8].Icon} />;
      default:
        return <Empty text="Nothing here." />;
    }
  })();
  return (
    <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', backgroundColor: 'var(--color-surface-0)' }}>
      <Box data-testid={`sidebar-panel-${active}`} sx={{ flex: 1, minHeight: 0, overflow: active === 'database' ? 'hidden' : 'auto' }}>
        {body}
      </Box>
      <ThemeSwitchButton />
    </Box>
  );
}

function ThemeSwitchButton() {
  const theme = useUiStore((s) => s.theme);
  const dark = theme === 'dark';
  return (
    <Box sx={{ borderTop: '1px solid var(--color-border)', p: 1, flexShrink: 0 }}>
      <Tooltip title={dark ? 'Switch to light theme' : 'Switch to dark theme'}>
        <Button fullWidth variant="text" startIcon={dark ? <Sun size={16} /> : <Moon size={16} />} onClick={toggleTheme} sx={{ justifyContent: 'flex-start' }}>
          {dark ? 'Light theme' : 'Dark theme'}
        </Button>
      </Tooltip>
    </Box>
  );
}

