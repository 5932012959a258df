import type { LucideIcon } from 'lucide-react';
import { Suspense, useState } from 'react';
import { Box, Button, Divider, IconButton, Menu, MenuItem, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { ChevronsLeft, ChevronsRight, Moon, Plus, Sun } from 'lucide-react';
import { useUiStore } from '@/stores/useUiStore';
import { getCreateMenuGroups } from '@/stores/tabKinds/registry';
import { SidebarEmptyText } from '@/components/SidebarSection';
import { OpenedOnce } from '@/components/OpenedOnce';
import { getSidebarModule, listSidebarModules } from '@/stores/workbench/sidebarModules';
import { listCreateMenuEntries, type CreateMenuSection } from '@/stores/workbench/createMenu';
import { listToolbarButtons, type ToolbarButton } from '@/stores/workbench/toolbar';
import { openNewTab, toggleTheme } from '../actions';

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

const CREATE_SECTIONS: { section: CreateMenuSection; label: string }[] = [
  { section: 'organize', label: 'Organize' },
  { section: 'workspace', label: 'Workspace' },
];

function ToolbarEntry({ button }: { button: ToolbarButton }) {
  if ('Component' in button) return <button.Component />;
  if (button.iconOnly)
    return (
      <Tooltip title={button.label}>
        <IconButton size="small" aria-label={button.label} onClick={button.run}>
          <button.Icon size={16} />
        </IconButton>
      </Tooltip>
    );
  return (
    <Button variant="outlined" size="small" startIcon={<button.Icon size={14} />} onClick={button.run}>
      {button.label}
    </Button>
  );
}

export function WorkspaceToolbar() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const close = () => setAnchor(null);
  const run = (fn: () => void) => () => {
    close();
    fn();
  };
  const groups = getCreateMenuGroups();
  return (
    <div className="brx-sidebar-toolbar">
      <Button variant="outlined" size="small" startIcon={<Plus size={14} />} onClick={(e) => setAnchor(e.currentTarget)}>
        New
      </Button>
      {listToolbarButtons().map((b) => (
        <ToolbarEntry key={b.id} button={b} />
      ))}
      <OpenedOnce open={!!anchor}>
        <Menu open={!!anchor} anchorEl={anchor} onClose={close} slotProps={{ paper: { sx: { minWidth: 220 } }, list: { dense: true } }}>
          {groups.flatMap((g, i) => [
            ...(i > 0 ? [<Divider key={`d-${g.group}`} />] : []),
            <MenuSectionHeader key={`h-${g.group}`}>{g.label}</MenuSectionHeader>,
            ...g.items.map((item) => (
              <MenuEntry key={item.kind} Icon={item.Icon} label={item.label} onClick={run(() => openNewTab(item.kind))} />
            )),
          ])}
          {CREATE_SECTIONS.flatMap(({ section, label }) => {
            const entries = listCreateMenuEntries(section);
            if (entries.length === 0) return [];
            return [
              <Divider key={`d-${section}`} />,
              <MenuSectionHeader key={`h-${section}`}>{label}</MenuSectionHeader>,
              ...entries.map((e) => <MenuEntry key={e.id} Icon={e.Icon} label={e.label} onClick={run(e.run)} />),
            ];
          })}
        </Menu>
      </OpenedOnce>
    </div>
  );
}

export function ActivityBar() {
  const open = useUiStore((s) => s.sidebarOpen);
  const active = useUiStore((s) => s.activeSidebarModule);
  const setActive = useUiStore((s) => s.setActiveSidebarModule);
  const toggle = useUiStore((s) => s.toggleSidebar);
  return (
    <nav aria-label="Sidebar modules" className={`brx-activity-bar${open ? '' : ' is-compact'}`}>
      {listSidebarModules().map((m) => {
        const isActive = m.id === active;
        const button = (
          <button
            key={m.id}
            type="button"
            className={`brx-activity-item${open ? '' : ' is-compact'}${isActive ? ' is-active' : ''}${m.comingSoon ? ' is-soon' : ''}`}
            aria-label={m.label}
            aria-current={isActive ? 'page' : undefined}
            data-module={m.id}
            onClick={() => setActive(m.id)}
          >
            <m.Icon size={18} />
            {open && <span className={`brx-activity-label${m.label.length > 10 ? ' is-long' : ''}`}>{m.label}</span>}
          </button>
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
      <div className="brx-spacer" />
      <Tooltip title={open ? 'Collapse sidebar' : 'Expand sidebar'} placement="right">
        <IconButton aria-label={open ? 'Collapse sidebar' : 'Expand sidebar'} onClick={toggle} sx={{ mx: 0.5, borderRadius: 'var(--radius-md)' }}>
          {open ? <ChevronsLeft size={18} /> : <ChevronsRight size={18} />}
        </IconButton>
      </Tooltip>
    </nav>
  );
}

export function SidebarPanel() {
  const active = useUiStore((s) => s.activeSidebarModule);
  const module = getSidebarModule(active);
  const Panel = module?.Panel;
  return (
    <div className="brx-sidebar-panel">
      <div
        data-testid={`sidebar-panel-${active}`}
        // A panel that scrolls itself gets a bounded height to scroll in (and to draw only the rows in view).
        className={`brx-sidebar-panel-body${module?.fillsHeight ? ' is-filled' : ''}`}
      >
        {Panel ? (
          <Suspense fallback={null}>
            <Panel />
          </Suspense>
        ) : (
          <SidebarEmptyText text="Nothing here." />
        )}
      </div>
      <ThemeSwitchButton />
    </div>
  );
}

function ThemeSwitchButton() {
  const theme = useUiStore((s) => s.theme);
  const dark = theme === 'dark';
  return (
    <div className="brx-sidebar-foot">
      <Tooltip title={dark ? 'Switch to light theme' : 'Switch to dark theme'}>
        <Button fullWidth variant="text" startIcon={dark ? <Sun size={16} /> : <Moon size={16} />} onClick={toggleTheme} sx={{ justifyContent: 'flex-start' }}>
          {dark ? 'Light theme' : 'Dark theme'}
        </Button>
      </Tooltip>
    </div>
  );
}

