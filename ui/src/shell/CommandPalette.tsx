import { useEffect, useMemo, useState } from 'react';
import { Dialog, InputBase, List, ListItemButton, Typography } from '@mui/material';
import type { LucideIcon } from 'lucide-react';
import { AppWindow, Cable, ChartLine, Code, Database, FileText, Globe, Palette, Share2, Terminal, Workflow } from 'lucide-react';
import { useUiStore } from '@/stores/useUiStore';
import { listPaletteCommands } from '@/stores/workbench/palette';
import { openNewTab, toggleTheme } from './actions';
import { modifierLabel } from './platformInfo';

export interface PaletteEntry {
  id: string;
  label: string;
  shortcut?: string;
  Icon: LucideIcon;
  run: () => void;
}

/**
 * The shell's own entries with those the areas register, in order: the new
 * tabs (up to 90), the areas' commands (such as 100 to 125 for environment,
 * vault, collection and import), then theme and console.
 */
export function paletteEntries(): PaletteEntry[] {
  const tab = (kind: string) => () => void openNewTab(kind);
  const own: (PaletteEntry & { order: number })[] = [
    { id: 'new-request', order: 10, label: 'New HTTP Request', shortcut: `${modifierLabel()}N`, Icon: Globe, run: tab('http') },
    { id: 'new-websocket', order: 20, label: 'New WebSocket', Icon: Cable, run: tab('websocket') },
    { id: 'new-graphql', order: 30, label: 'New GraphQL Request', Icon: Workflow, run: tab('graphql') },
    { id: 'new-grpc', order: 40, label: 'New gRPC Request', Icon: Database, run: tab('grpc') },
    { id: 'new-mqtt', order: 50, label: 'New MQTT', Icon: Share2, run: tab('mqtt') },
    { id: 'new-markdown', order: 60, label: 'New Markdown', Icon: FileText, run: tab('markdown') },
    { id: 'new-code', order: 70, label: 'New Code Script', Icon: Code, run: tab('code') },
    { id: 'new-insight', order: 80, label: 'New Insight Dashboard', Icon: ChartLine, run: tab('insight') },
    { id: 'new-web', order: 90, label: 'New Web Page', Icon: AppWindow, run: tab('web') },
    { id: 'toggle-theme', order: 130, label: 'Toggle theme', Icon: Palette, run: toggleTheme },
    { id: 'open-console', order: 140, label: 'Open Console', Icon: Terminal, run: () => useUiStore.getState().toggleConsole() },
  ];
  const entries = [...own, ...listPaletteCommands()].sort((a, b) => a.order - b.order);
  return entries.map(({ id, label, shortcut, Icon, run }) => ({ id, label, shortcut, Icon, run }));
}

/** Entries whose label contains the query as typed (case aside); a blank query keeps all. */
export function filterEntries<T extends { label: string }>(entries: T[], query: string): T[] {
  if (query.trim() === '') return entries;
  const q = query.toLowerCase();
  return entries.filter((e) => e.label.toLowerCase().includes(q));
}

export function CommandPalette() {
  const open = useUiStore((s) => s.commandPaletteOpen);
  const setOpen = useUiStore((s) => s.setCommandPaletteOpen);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const entries = useMemo(() => paletteEntries(), []);
  const shown = filterEntries(entries, query);

  useEffect(() => {
    if (open) {
      setQuery('');
      setSelected(0);
    }
  }, [open]);

  const runEntry = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    entry.run();
    setOpen(false);
    setQuery('');
    setSelected(0);
  };

  // The keys act after the focused element has seen them.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        setSelected((i) => Math.min(i + 1, Math.max(shown.length - 1, 0)));
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        setSelected((i) => Math.max(i - 1, 0));
      } else if (e.key === 'Enter') {
        e.preventDefault();
        runEntry(shown[selected]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  return (
    <Dialog
      open={open}
      onClose={() => setOpen(false)}
      disableRestoreFocus
      sx={{ '& .MuiBackdrop-root': { backdropFilter: 'none', backgroundColor: 'rgba(0, 0, 0, 0.5)' } }}
      slotProps={{
        backdrop: { sx: { backgroundColor: 'rgba(0, 0, 0, 0.5)', backdropFilter: 'none' } },
        paper: {
          'aria-label': 'Command palette',
          sx: { position: 'absolute', top: '20%', m: 0, width: 'calc(100% - 32px)', maxWidth: '32rem', p: 0, overflow: 'hidden' },
        } as object,
      }}
    >
      <InputBase
        autoFocus
        fullWidth
        placeholder="Type a command or search..."
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSelected(0);
        }}
        inputProps={{ 'aria-label': 'Command' }}
        sx={{ px: 2, py: 1.5, fontSize: 'var(--text-lg)', borderBottom: '1px solid var(--color-border)' }}
      />
      <List role="listbox" sx={{ maxHeight: '16rem', overflow: 'auto', p: 0.5 }}>
        {shown.map((entry, i) => (
          <ListItemButton
            key={entry.id}
            role="option"
            aria-selected={i === selected}
            selected={i === selected}
            onMouseMove={() => setSelected(i)}
            onClick={() => runEntry(entry)}
            sx={{
              gap: 1.5,
              '&.Mui-selected, &.Mui-selected:hover': { backgroundColor: 'var(--color-button)' },
              '&:hover': { backgroundColor: 'color-mix(in srgb, var(--color-button) 50%, transparent)' },
            }}
          >
            <entry.Icon size={18} color="var(--color-text-muted)" />
            <Typography sx={{ flex: 1, fontSize: 'var(--text-md)' }}>{entry.label}</Typography>
            {entry.shortcut && (
              <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>{entry.shortcut}</Typography>
            )}
          </ListItemButton>
        ))}
        {shown.length === 0 && (
          <Typography sx={{ px: 2, py: 1.5, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No matching command.</Typography>
        )}
      </List>
    </Dialog>
  );
}
