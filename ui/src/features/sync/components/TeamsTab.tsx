import { useEffect, useState } from 'react';
import { Box, Button, Chip, IconButton, MenuItem, Select, Tab, Tabs, Typography } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { ArrowLeft, ShieldCheck } from 'lucide-react';
import { apiCall } from '@/services/teamServer';
import { useCompatStore } from '@/services/teamServerCompat';
import { useUiStore } from '@/stores/useUiStore';
import { useActiveAccount } from '@/features/accounts';
import { canManage, useOrgStore, type Organization, type Team } from '../useOrgStore';
import { ConfirmDialog } from './ConfirmDialog';
import { InviteDialog, NameDialog, useTeamsDialogStore } from './TeamsDialogs';

type View = { kind: 'list' } | { kind: 'org'; orgId: string } | { kind: 'team'; orgId: string; teamId: string };
type NameAsk = { title: string; subtitle?: string; label: string; initial?: string; confirm: string; run: (name: string) => Promise<void> };
type DeleteAsk = { title: string; text: string; run: () => Promise<void> };

const Empty = ({ title, text }: { title: string; text: string }) => (
  <Box sx={{ textAlign: 'center', py: 6 }}>
    <Typography sx={{ fontWeight: 600 }}>{title}</Typography>
    <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)' }}>{text}</Typography>
  </Box>
);
const RoleChip = ({ role }: { role: string }) => <Chip size="small" label={role} variant="outlined" />;

/** The Teams tab: organisations with their teams, members and invitations. */
export function TeamsTab() {
  const account = useActiveAccount();
  const organizations = useOrgStore((s) => s.organizations);
  const loading = useOrgStore((s) => s.loading);
  const pending = useOrgStore((s) => s.pendingInviteCount);
  const orgCreate = useUiStore((s) => s.orgCreateRequested);
  const teamCreate = useUiStore((s) => s.teamsCreateRequested);
  const [view, setView] = useState<View>({ kind: 'list' });
  const [nameAsk, setNameAsk] = useState<NameAsk | null>(null);
  const [deleteAsk, setDeleteAsk] = useState<DeleteAsk | null>(null);
  const org = useOrgStore.getState();

  useEffect(() => {
    if (!account) return;
    void useOrgStore.getState().loadOverview();
    void useOrgStore.getState().loadPendingInvites();
    setView({ kind: 'list' });
  }, [account?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const askNewOrg = () => setNameAsk({ title: 'Create organization', label: 'Organization name', confirm: 'Create', run: (n) => org.createOrganization(n) });
  const askNewTeam = (o: Organization) => setNameAsk({ title: 'Create team', subtitle: `in organization ${o.name}`, label: 'Team name', confirm: 'Create', run: (n) => org.createTeam(o.id, n) });
  useEffect(() => {
    if (!orgCreate) return;
    useUiStore.getState().clearOrgCreateRequest();
    askNewOrg();
  }, [orgCreate]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!teamCreate) return;
    useUiStore.getState().clearTeamsCreateRequest();
    const first = useOrgStore.getState().organizations[0];
    if (first) askNewTeam(first);
    else askNewOrg();
  }, [teamCreate]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!account) return <Empty title="Sign in to manage teams" text="Organizations and teams live on your account's server." />;

  const teamActions = (t: Team) =>
    canManage(t.role) && (
      <Box sx={{ display: 'flex', gap: 0.5 }} onClick={(e) => e.stopPropagation()}>
        <Button size="small" onClick={() => setNameAsk({ title: 'Rename team', label: 'Team name', initial: t.name, confirm: 'Save', run: (n) => org.renameTeam(t.id, n) })}>
          Rename
        </Button>
        <Button size="small" color="error" onClick={() => setDeleteAsk({ title: 'Delete team', text: `Delete team "${t.name}"? Its workspaces are removed on the server.`, run: () => org.deleteTeam(t.id) })}>
          Delete
        </Button>
      </Box>
    );
  const teamGrid = (o: Organization) =>
    o.teams.length === 0 ? (
      <Typography sx={{ color: 'text.secondary', fontSize: 'var(--text-sm)' }}>No teams yet.</Typography>
    ) : (
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 1 }}>
        {o.teams.map((t) => (
          <Box key={t.id} onClick={() => setView({ kind: 'team', orgId: o.id, teamId: t.id })} sx={{ p: 1.25, border: '1px solid var(--color-border)', borderRadius: 1, cursor: 'pointer', '&:hover': { borderColor: 'var(--color-border-hover)' } }} data-testid="team-card">
            <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)' }}>{t.name}</Typography>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, mt: 0.5 }}>
              <RoleChip role={t.role} />
              {t.roleInherited && <Chip size="small" label="via org" />}
              <Typography sx={{ ml: 'auto', color: 'text.secondary', fontSize: 'var(--text-xs)' }}>{t.workspaces?.length ?? 0} ws</Typography>
            </Box>
            {teamActions(t)}
          </Box>
        ))}
      </Box>
    );

  let content;
  const current = view.kind !== 'list' ? organizations.find((o) => o.id === view.orgId) : undefined;
  if (view.kind === 'org' && current) {
    content = (
      <>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 2 }}>
          <IconButton size="small" aria-label="Back" onClick={() => setView({ kind: 'list' })}>
            <ArrowLeft size={16} />
          </IconButton>
          <Typography variant="h6">{current.name}</Typography>
          <RoleChip role={current.role} />
        </Box>
        <DirectoryStatus orgId={current.id} />
        <MembersPanel scope={{ kind: 'org', id: current.id, name: current.name }} role={current.role} />
        <Box sx={{ display: 'flex', alignItems: 'center', mt: 3, mb: 1 }}>
          <Typography sx={{ flex: 1, fontWeight: 600 }}>Teams</Typography>
          {canManage(current.role) && (
            <Button size="small" onClick={() => askNewTeam(current)}>
              New team
            </Button>
          )}
        </Box>
        {teamGrid(current)}
      </>
    );
  } else if (view.kind === 'team' && current && current.teams.some((t) => t.id === view.teamId)) {
    const team = current.teams.find((t) => t.id === view.teamId)!;
    content = (
      <>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 2 }}>
          <IconButton size="small" aria-label="Back" onClick={() => setView({ kind: 'org', orgId: current.id })}>
            <ArrowLeft size={16} />
          </IconButton>
          <Typography variant="h6">
            {current.name} / {team.name}
          </Typography>
          <RoleChip role={team.role} />
          {team.roleInherited && <Chip size="small" label="via org" />}
        </Box>
        <MembersPanel scope={{ kind: 'team', id: team.id, name: team.name }} role={team.role} />
      </>
    );
  } else {
    content = (
      <>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 2 }}>
          <Typography variant="h6" sx={{ flex: 1 }}>
            Teams
          </Typography>
          <Button size="small" onClick={() => useTeamsDialogStore.getState().setJoin(true)}>
            Join by link
          </Button>
          <Button size="small" variant="contained" onClick={askNewOrg}>
            New organization
          </Button>
        </Box>
        {pending > 0 && (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1.25, mb: 2, borderRadius: 1, bgcolor: 'var(--color-status-warning-bg)', color: 'var(--color-status-warning)' }}>
            <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)' }}>
              You have {pending} pending invitation{pending === 1 ? '' : 's'}.
            </Typography>
            <Button size="small" color="warning" variant="outlined" onClick={() => useTeamsDialogStore.getState().setPending(true)}>
              Review
            </Button>
          </Box>
        )}
        {organizations.length === 0 ? (
          loading ? (
            <Empty title="Loading…" text="Fetching your organizations." />
          ) : (
            <Empty title="No organizations" text="Create an organization to add teams, workspaces, and members." />
          )
        ) : (
          organizations.map((o) => (
            <Box key={o.id} sx={{ p: 1.5, mb: 1.5, border: '1px solid var(--color-border)', borderRadius: 1.5, bgcolor: 'var(--color-surface-1)' }} data-testid="org-card">
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
                <Typography sx={{ fontWeight: 600 }}>{o.name}</Typography>
                <RoleChip role={o.role} />
                <Box sx={{ flex: 1 }} />
                {canManage(o.role) && (
                  <Button size="small" onClick={() => askNewTeam(o)}>
                    New team
                  </Button>
                )}
                <Button size="small" onClick={() => setView({ kind: 'org', orgId: o.id })}>
                  Manage
                </Button>
                {canManage(o.role) && (
                  <Button size="small" onClick={() => setNameAsk({ title: 'Rename organization', label: 'Organization name', initial: o.name, confirm: 'Save', run: (n) => org.renameOrganization(o.id, n) })}>
                    Rename
                  </Button>
                )}
                {o.role === 'owner' && (
                  <Button size="small" color="error" onClick={() => setDeleteAsk({ title: 'Delete organization', text: `Delete "${o.name}" and all its teams and workspaces on the server? This cannot be undone.`, run: () => org.deleteOrganization(o.id) })}>
                    Delete
                  </Button>
                )}
              </Box>
              {teamGrid(o)}
            </Box>
          ))
        )}
      </>
    );
  }

  return (
    <Box sx={{ flex: 1, overflow: 'auto', p: 3, maxWidth: 960 }}>
      {content}
      <NameDialog open={nameAsk !== null} onClose={() => setNameAsk(null)} title={nameAsk?.title ?? ''} subtitle={nameAsk?.subtitle} label={nameAsk?.label ?? ''} initial={nameAsk?.initial} confirm={nameAsk?.confirm ?? ''} onSubmit={(n) => nameAsk!.run(n)} />
      <ConfirmDialog open={deleteAsk !== null} title={deleteAsk?.title ?? ''} text={deleteAsk?.text ?? ''} confirm="Delete" onClose={() => setDeleteAsk(null)} onConfirm={() => deleteAsk!.run()} />
    </Box>
  );
}

function DirectoryStatus({ orgId }: { orgId: string }) {
  const account = useActiveAccount();
  const capable = useCompatStore((s) => {
    const caps = account ? s.byAccount[account.id]?.serverInfo?.capabilities : undefined;
    return !Array.isArray(caps) || caps.includes('auth_sync_status');
  });
  const status = useOrgStore((s) => s.syncStatusByOrgId[orgId]);
  useEffect(() => {
    if (capable) void useOrgStore.getState().loadSyncStatus(orgId);
  }, [capable, orgId]);
  if (!capable || !status) return null;
  const source = status.source === 'ldap' ? 'Active Directory' : 'Entra ID';
  const when = status.lastSyncAt ? new Date(status.lastSyncAt).toLocaleString() : 'never';
  return (
    <Box sx={{ p: 1, mb: 2, border: '1px solid', borderColor: status.lastError ? 'var(--color-status-error)' : 'var(--color-border)', borderRadius: 1 }}>
      <Typography sx={{ fontSize: 'var(--text-sm)' }}>
        Managed by {source} · last sync {when} · {status.usersTotal} user{status.usersTotal === 1 ? '' : 's'}, {status.usersDisabled} disabled
      </Typography>
      {status.lastError && <Typography sx={{ color: 'error.main', fontSize: 'var(--text-sm)' }}>Last sync failed: {status.lastError}</Typography>}
    </Box>
  );
}

interface Member {
  userId: string;
  name?: string | null;
  email?: string | null;
  role: string;
  managedBy?: string | null;
}
interface Invite {
  id: string;
  email?: string | null;
  role: string;
  expiresAt?: string | null;
  acceptedAt?: string | null;
}

function MembersPanel({ scope, role }: { scope: { kind: 'org' | 'team'; id: string; name: string }; role: string }) {
  const [tab, setTab] = useState(0);
  const [members, setMembers] = useState<Member[]>([]);
  const [invites, setInvites] = useState<Invite[]>([]);
  const [inviting, setInviting] = useState(false);
  const base = `/api/${scope.kind === 'org' ? 'organizations' : 'teams'}/${encodeURIComponent(scope.id)}`;
  const manager = canManage(role);
  const loadMembers = async () => {
    const r = await apiCall<unknown>('GET', `${base}/members`).catch(() => null);
    const list = r && r.status >= 200 && r.status < 300 ? parseList(r.raw.body) : [];
    setMembers(list as Member[]);
  };
  const loadInvites = async () => {
    const r = await apiCall<unknown>('GET', `${base}/invites`).catch(() => null);
    const list = r && r.status >= 200 && r.status < 300 ? parseList(r.raw.body) : [];
    setInvites((list as Invite[]).filter((i) => !i.acceptedAt));
  };
  useEffect(() => {
    if (tab === 0) void loadMembers();
    else void loadInvites();
  }, [tab, base]); // eslint-disable-line react-hooks/exhaustive-deps

  const change = async (method: string, userId: string, body?: unknown) => {
    await apiCall(method, `${base}/members/${encodeURIComponent(userId)}`, body).catch(() => null);
    await loadMembers();
    await useOrgStore.getState().loadOverview();
  };
  const grid = { display: 'grid', gridTemplateColumns: '1.2fr 1.4fr 0.8fr auto', alignItems: 'center', gap: 1, px: 1, py: 0.75, borderBottom: '1px solid var(--color-border)', fontSize: 'var(--text-sm)' } as const;
  const head = { ...grid, fontSize: 'var(--text-xs)', color: 'text.secondary', fontWeight: 600 } as const;
  return (
    <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 1 }}>
      <Tabs value={tab} onChange={(_e, v: number) => setTab(v)} sx={{ px: 1, minHeight: 36, '& .MuiTab-root': { minHeight: 36 } }}>
        <Tab label="Members" />
        <Tab label="Invites" />
      </Tabs>
      {tab === 0 ? (
        members.length === 0 ? (
          <Empty title="No members" text="Members appear here once they join." />
        ) : (
          <Box>
            <Box sx={head}>
              <span>NAME</span>
              <span>EMAIL</span>
              <span>ROLE</span>
              <span />
            </Box>
            {members.map((m) => {
              const editable = manager && m.role !== 'owner' && !m.managedBy;
              const source = m.managedBy === 'ldap' ? 'Active Directory' : 'Entra ID';
              return (
                <Box key={m.userId} sx={grid} data-testid="member-row">
                  <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
                    {m.name || m.userId}
                    {m.managedBy && (
                      <Tooltip title={`Managed by ${source} \u2014 edit group membership at the source instead`}>
                        <ShieldCheck size={14} />
                      </Tooltip>
                    )}
                  </Box>
                  <span>{m.email || '\u2014'}</span>
                  {editable ? (
                    <Select size="small" value={m.role} onChange={(e) => void change('PATCH', m.userId, { role: e.target.value })} sx={{ fontSize: 'var(--text-sm)' }}>
                      {['admin', 'member', 'viewer'].map((r) => (
                        <MenuItem key={r} value={r}>
                          {r}
                        </MenuItem>
                      ))}
                    </Select>
                  ) : (
                    <span>{m.role}</span>
                  )}
                  {editable ? (
                    <Button size="small" color="error" onClick={() => void change('DELETE', m.userId)}>
                      Remove
                    </Button>
                  ) : (
                    <span />
                  )}
                </Box>
              );
            })}
          </Box>
        )
      ) : (
        <Box>
          <Box sx={{ display: 'flex', alignItems: 'center', px: 1, py: 1 }}>
            <Typography sx={{ flex: 1, fontWeight: 600, fontSize: 'var(--text-sm)' }}>Pending invites</Typography>
            {manager && (
              <Button size="small" variant="outlined" onClick={() => setInviting(true)}>
                New invite
              </Button>
            )}
          </Box>
          {invites.length === 0 ? (
            <Empty title="No pending invites" text="Create an invite to add people." />
          ) : (
            <>
              <Box sx={head}>
                <span>TARGET</span>
                <span>ROLE</span>
                <span>EXPIRES</span>
                <span />
              </Box>
              {invites.map((i) => (
                <Box key={i.id} sx={grid}>
                  <span>{i.email || 'Shareable link'}</span>
                  <span>{i.role}</span>
                  <span>{i.expiresAt ? new Date(i.expiresAt).toLocaleDateString() : '\u2014'}</span>
                  {manager ? (
                    <Button size="small" color="error" onClick={() => void useOrgStore.getState().revokeInvite(i.id).catch(() => {}).then(loadInvites)}>
                      Revoke
                    </Button>
                  ) : (
                    <span />
                  )}
                </Box>
              ))}
            </>
          )}
        </Box>
      )}
      <InviteDialog
        open={inviting}
        scope={scope}
        onClose={() => {
          setInviting(false);
          void loadInvites();
        }}
      />
    </Box>
  );
}

function parseList(body: string): unknown[] {
  try {
    const v: unknown = JSON.parse(body);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}
