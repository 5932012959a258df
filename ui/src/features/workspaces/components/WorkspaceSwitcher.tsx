import { useEffect, useMemo, useState } from 'react';
import { Box, Button, CircularProgress, Divider, InputBase, ListSubheader, Menu, MenuItem, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { ChevronDown, CloudDownload, Search } from 'lucide-react';
import { readSyncLink } from '@/services/teamServer';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore, type Workspace } from '@/stores/useWorkspaceStore';
import { useActiveAccount } from '@/features/accounts';
import { pullServerWorkspace, useOrgStore } from '@/features/sync';

export interface ServerEntry {
  id: string;
  name: string;
  teamId: string;
  visibility?: string;
}
export interface SwitcherSection {
  title: string;
  local: Workspace[];
  server: ServerEntry[];
}

/** The switcher's sections: local-only, one per organisation and team, then the account's other workspaces. */
export function switcherSections(
  workspaces: Workspace[],
  organizations: { name: string; teams: { id: string; name: string; workspaces: { id: string; name: string; visibility?: string }[] }[] }[],
  linkedServerIds: Set<string>,
  accountId: string | null,
  search: string,
): SwitcherSection[] {
  const q = search.trim().toLowerCase();
  const match = (name: string) => !q || name.toLowerCase().includes(q);
  const sections: SwitcherSection[] = [];
  sections.push({ title: 'Local', local: workspaces.filter((w) => !w.accountId && match(w.name)), server: [] });
  const mine = workspaces.filter((w) => w.accountId && w.accountId === accountId);
  const knownTeams = new Set<string>();
  for (const org of organizations) {
    for (const team of org.teams) {
      knownTeams.add(team.id);
      sections.push({
        title: `${org.name} / ${team.name}`,
        local: mine.filter((w) => w.teamId === team.id && match(w.name)),
        server: team.workspaces.filter((s) => !linkedServerIds.has(s.id) && match(s.name)).map((s) => ({ ...s, teamId: team.id })),
      });
    }
  }
  sections.push({ title: 'Other', local: mine.filter((w) => (!w.teamId || !knownTeams.has(w.teamId)) && match(w.name)), server: [] });
  return sections.filter((s) => s.local.length + s.server.length > 0);
}

/** The workspace button of the title bar and its menu. */
export function WorkspaceSwitcher({ onViewAll }: { onViewAll: () => void }) {
  const workspaces = useWorkspaceStore((s) => s.workspaces);
  const activeId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const organizations = useOrgStore((s) => s.organizations);
  const account = useActiveAccount();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [search, setSearch] = useState('');
  const [linked, setLinked] = useState<Set<string>>(new Set());
  const [pulling, setPulling] = useState<string | null>(null);
  const name = workspaces.find((w) => w.id === activeId)?.name ?? 'Workspace';
  const open = anchor !== null;

  useEffect(() => {
    if (!open) return;
    setSearch('');
    void Promise.all(workspaces.map((w) => readSyncLink(w.id).catch(() => null))).then((ids) => setLinked(new Set(ids.filter((x): x is string => Boolean(x)))));
    if (account) void useOrgStore.getState().loadOverview();
    // Only on opening: the lists above are read fresh each time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const sections = useMemo(() => switcherSections(workspaces, organizations, linked, account?.id ?? null, search), [workspaces, organizations, linked, account, search]);
  const close = () => setAnchor(null);
  const pull = async (s: ServerEntry) => {
    setPulling(s.id);
    try {
      await pullServerWorkspace({ id: s.id, name: s.name, teamId: s.teamId, visibility: s.visibility });
      close();
    } catch {
      // The sync status shows what went wrong; the menu stays open.
    } finally {
      setPulling(null);
    }
  };

  return (
    <>
      <Tooltip title={name}>
        <Button size="small" variant="text" endIcon={<ChevronDown size={14} />} onClick={(e) => setAnchor(e.currentTarget)} sx={{ maxWidth: 220, color: 'text.primary', fontWeight: 500 }} data-testid="workspace-switcher">
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {name}
          </Box>
        </Button>
      </Tooltip>
      <Menu open={open} anchorEl={anchor} onClose={close} slotProps={{ paper: { sx: { width: 320 } }, list: { sx: { py: 0 } } }} autoFocus={false}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1 }} onKeyDown={(e) => e.stopPropagation()}>
          <Box sx={{ flex: 1, display: 'flex', alignItems: 'center', gap: 0.75, px: 1, border: '1px solid var(--color-control-border)', borderRadius: 1, bgcolor: 'var(--color-input-bg)' }}>
            <Search size={14} />
            <InputBase autoFocus placeholder="Search workspaces..." value={search} onChange={(e) => setSearch(e.target.value)} sx={{ flex: 1, fontSize: 'var(--text-sm)' }} inputProps={{ 'aria-label': 'Search workspaces' }} />
          </Box>
          <Button
            size="small"
            variant="outlined"
            onClick={() => {
              close();
              onViewAll();
              useUiStore.getState().triggerWorkspacesCreate();
            }}
          >
            Create
          </Button>
        </Box>
        <Divider />
        <Box sx={{ maxHeight: 340, overflow: 'auto' }}>
          {sections.length === 0 && <Typography sx={{ px: 2, py: 1.5, color: 'text.secondary', fontSize: 'var(--text-sm)' }}>No workspaces found</Typography>}
          {sections.map((s) => [
            <ListSubheader key={`h-${s.title}`} sx={{ lineHeight: '28px', fontSize: 'var(--text-xs)', bgcolor: 'var(--color-surface-1)' }}>
              {s.title}
            </ListSubheader>,
            ...s.local.map((w) => (
              <MenuItem
                key={w.id}
                selected={w.id === activeId}
                onClick={() => {
                  useWorkspaceStore.getState().setActiveWorkspace(w.id);
                  close();
                }}
                sx={{ fontSize: 'var(--text-sm)' }}
              >
                {w.name}
              </MenuItem>
            )),
            ...s.server.map((w) => (
              <Tooltip key={`s-${w.id}`} title="Pull to this device" placement="right">
                <span>
                  <MenuItem disabled={pulling !== null} onClick={() => void pull(w)} sx={{ opacity: 0.7, display: 'flex', gap: 1, width: '100%' }}>
                    <Box sx={{ flex: 1, minWidth: 0 }}>
                      <Typography sx={{ fontSize: 'var(--text-sm)' }}>{w.name}</Typography>
                      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>On server — not pulled</Typography>
                    </Box>
                    {pulling === w.id ? <CircularProgress size={14} /> : <CloudDownload size={14} />}
                  </MenuItem>
                </span>
              </Tooltip>
            )),
          ])}
        </Box>
        <Divider />
        <MenuItem
          onClick={() => {
            close();
            onViewAll();
          }}
          sx={{ fontSize: 'var(--text-sm)', justifyContent: 'center' }}
        >
          View all workspaces
        </MenuItem>
      </Menu>
    </>
  );
}
