import { useRef, useState, type ReactNode } from 'react';
import { Box, ButtonBase, IconButton, InputBase, Menu, MenuItem } from '@mui/material';
import { MoreHorizontal } from 'lucide-react';
import { SidebarEmptyText, SidebarPanelHeader } from './SidebarSection';

// The list shape that the sidebar's modules of saved things share (mocks,
// tunnels, vaults): a header with a "+" button, an empty line, and one row per
// thing that opens it on a click, can be renamed in place, and carries a menu
// of actions behind a button that shows on hover.

export interface SidebarListProps<T> {
  title: string;
  /** Accessible name of the list itself. */
  label: string;
  plusLabel: string;
  onPlus: () => void;
  emptyText: string;
  items: readonly T[];
  itemKey: (item: T) => string;
  children: (item: T) => ReactNode;
}

export function SidebarList<T>({ title, label, plusLabel, onPlus, emptyText, items, itemKey, children }: SidebarListProps<T>) {
  return (
    <>
      <SidebarPanelHeader title={title} plusLabel={plusLabel} onPlus={onPlus} />
      {items.length === 0 ? (
        <SidebarEmptyText text={emptyText} />
      ) : (
        <Box component="ul" aria-label={label} sx={{ listStyle: 'none', m: 0, p: 0, px: 0.5 }}>
          {items.map((item) => (
            <Box component="li" key={itemKey(item)}>
              {children(item)}
            </Box>
          ))}
        </Box>
      )}
    </>
  );
}

export interface SidebarListAction {
  label: string;
  /** Runs when the item is chosen; the menu closes first. */
  onSelect?: () => void;
  /** The item begins renaming the row in place, once the menu has gone. */
  rename?: boolean;
  disabled?: boolean;
  /** Shown in the error colour (deleting). */
  danger?: boolean;
}

export interface SidebarListItemProps {
  name: string;
  active?: boolean;
  /** What stands before the name: a status dot or an icon. */
  leading?: ReactNode;
  /** What follows the name, in small monospace (a port). */
  trailing?: ReactNode;
  onOpen: () => void;
  /** Given, a double click (or a "rename" action) edits the name in place. */
  onRename?: (name: string) => void;
  /** Accessible name of the name field while renaming. */
  renameLabel?: string;
  actionsLabel: string;
  actions: readonly SidebarListAction[];
}

export function SidebarListItem({ name, active = false, leading, trailing, onOpen, onRename, renameLabel, actionsLabel, actions }: SidebarListItemProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  // A rename chosen in the menu starts when the menu has gone, so that the
  // menu handing focus back to its button does not end it at once.
  const [renameNext, setRenameNext] = useState(false);
  const cancelled = useRef(false);
  const startRename = () => {
    if (!onRename) return;
    cancelled.current = false;
    setRenaming(name);
  };
  const commit = () => {
    const text = (renaming ?? '').trim();
    setRenaming(null);
    if (cancelled.current) return;
    if (text && text !== name) onRename?.(text);
  };
  return (
    <Box
      sx={{
        display: 'flex',
        alignItems: 'center',
        borderRadius: 'var(--radius-md)',
        backgroundColor: active ? 'var(--color-button)' : 'transparent',
        '&:hover, &:focus-within': { backgroundColor: 'var(--color-button)' },
        '&:hover .sidebar-list-actions, &:focus-within .sidebar-list-actions': { opacity: 1 },
      }}
    >
      {renaming !== null ? (
        <Box sx={{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 1, pl: 1, height: 30 }}>
          {leading}
          <InputBase
            autoFocus
            value={renaming}
            onChange={(e) => setRenaming(e.target.value)}
            onFocus={(e) => e.target.select()}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              else if (e.key === 'Escape') {
                e.stopPropagation();
                cancelled.current = true;
                (e.target as HTMLInputElement).blur();
              }
            }}
            inputProps={{ 'aria-label': renameLabel ?? 'Name' }}
            sx={{ flex: 1, minWidth: 0, fontSize: 'var(--text-md)' }}
          />
        </Box>
      ) : (
        <ButtonBase
          onClick={onOpen}
          onDoubleClick={startRename}
          sx={{
            flex: 1,
            minWidth: 0,
            justifyContent: 'flex-start',
            gap: 1,
            px: 1,
            height: 30,
            borderRadius: 'var(--radius-md)',
            '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)' },
          }}
        >
          {leading}
          <Box component="span" title={name} sx={{ flex: 1, minWidth: 0, textAlign: 'left', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 'var(--text-md)' }}>
            {name}
          </Box>
          {trailing != null ? (
            <Box component="span" sx={{ flexShrink: 0, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
              {trailing}
            </Box>
          ) : null}
        </ButtonBase>
      )}
      <IconButton
        className="sidebar-list-actions"
        size="small"
        aria-label={actionsLabel}
        aria-haspopup="menu"
        onClick={(e) => setAnchor(e.currentTarget)}
        sx={{ opacity: anchor ? 1 : 0, mr: 0.5 }}
      >
        <MoreHorizontal size={15} />
      </IconButton>
      <Menu
        open={!!anchor}
        anchorEl={anchor}
        onClose={() => setAnchor(null)}
        disableRestoreFocus={renameNext}
        slotProps={{
          list: { dense: true },
          transition: {
            onExited: () => {
              if (!renameNext) return;
              setRenameNext(false);
              startRename();
            },
          },
        }}
      >
        {actions.map((a) => (
          <MenuItem
            key={a.label}
            disabled={a.disabled}
            sx={a.danger ? { color: 'var(--color-status-error)' } : undefined}
            onClick={() => {
              setAnchor(null);
              if (a.rename) setRenameNext(true);
              a.onSelect?.();
            }}
          >
            {a.label}
          </MenuItem>
        ))}
      </Menu>
    </Box>
  );
}
