import { create } from 'zustand';
import { apiCall, type ApiResult } from '@/services/teamServer';

// The signed-in user's organisations, teams and pending invitations as the
// team server's overview lists them, and the calls that change them.

export type Role = 'owner' | 'admin' | 'member' | 'viewer';
export const canManage = (role: string | null | undefined) => role === 'owner' || role === 'admin';

export interface ServerWorkspace {
  id: string;
  name: string;
  visibility?: string;
}
export interface Team {
  id: string;
  name: string;
  role: Role;
  roleInherited?: boolean;
  workspaces: ServerWorkspace[];
}
export interface Organization {
  id: string;
  name: string;
  role: Role;
  teams: Team[];
}
export interface PendingInvite {
  id: string;
  token: string;
  role: Role;
  expiresAt: string;
  organizationName?: string | null;
  teamName?: string | null;
}
export interface DirectorySyncStatus {
  source: 'oidc' | 'ldap';
  lastSyncAt?: string | null;
  usersTotal: number;
  usersDisabled: number;
  lastError?: string | null;
}
export interface CreatedInvite {
  link?: string;
  token?: string;
}

interface OrgStore {
  organizations: Organization[];
  pendingInviteCount: number;
  pendingInvites: PendingInvite[];
  loading: boolean;
  syncStatusByOrgId: Record<string, DirectorySyncStatus | null>;
  loadOverview(): Promise<void>;
  loadPendingInvites(): Promise<void>;
  loadSyncStatus(orgId: string): Promise<void>;
  createOrganization(name: string): Promise<void>;
  renameOrganization(id: string, name: string): Promise<void>;
  deleteOrganization(id: string): Promise<void>;
  createTeam(orgId: string, name: string): Promise<void>;
  renameTeam(id: string, name: string): Promise<void>;
  deleteTeam(id: string): Promise<void>;
  createOrgInvite(orgId: string, role: string, email: string): Promise<CreatedInvite>;
  createTeamInvite(teamId: string, role: string, email: string): Promise<CreatedInvite>;
  revokeInvite(id: string): Promise<void>;
  acceptInvite(token: string): Promise<void>;
  declineInvite(id: string): Promise<void>;
  reset(): void;
}

const enc = encodeURIComponent;

async function checked<T = Record<string, unknown>>(label: string, method: string, path: string, body?: unknown): Promise<ApiResult<T>> {
  const r = await apiCall<T>(method, path, body);
  if (r.status < 200 || r.status > 299) throw new Error(`${label} failed (${r.status})`);
  return r;
}

const EMPTY = { organizations: [] as Organization[], pendingInviteCount: 0, pendingInvites: [] as PendingInvite[], loading: false, syncStatusByOrgId: {} };

export const useOrgStore = create<OrgStore>()((set, get) => {
  const change = async (label: string, method: string, path: string, body?: unknown) => {
    const r = await checked(label, method, path, body);
    await get().loadOverview();
    return r;
  };
  const invite = async (path: string, role: string, email: string): Promise<CreatedInvite> => {
    const trimmed = email.trim();
    const r = await change('Create invite', 'POST', path, { role, email: trimmed ? trimmed : null });
    return r.data as CreatedInvite;
  };
  return {
    ...EMPTY,
    loadOverview: async () => {
      set({ loading: true });
      try {
        const r = await apiCall<{ organizations?: unknown; pendingInviteCount?: unknown }>('GET', '/api/me/overview');
        if (r.status < 200 || r.status > 299) throw new Error(`Load overview failed (${r.status})`);
        set({
          organizations: Array.isArray(r.data.organizations) ? (r.data.organizations as Organization[]) : [],
          pendingInviteCount: typeof r.data.pendingInviteCount === 'number' ? r.data.pendingInviteCount : 0,
        });
      } catch (err) {
        console.warn('Loading the organizations failed:', err);
      } finally {
        set({ loading: false });
      }
    },
    loadPendingInvites: async () => {
      try {
        const raw = await checked<unknown>('Load pending invites', 'GET', '/api/invites/pending');
        const list = Array.isArray(raw.data) ? (raw.data as PendingInvite[]) : (() => {
          try {
            const v: unknown = JSON.parse(raw.raw.body);
            return Array.isArray(v) ? (v as PendingInvite[]) : [];
          } catch {
            return [];
          }
        })();
        set({ pendingInvites: list, pendingInviteCount: list.length });
      } catch {
        set({ pendingInvites: [] });
      }
    },
    loadSyncStatus: async (orgId) => {
      try {
        const r = await apiCall<DirectorySyncStatus>('GET', `/api/organizations/${enc(orgId)}/sync-status`);
        set({ syncStatusByOrgId: { ...get().syncStatusByOrgId, [orgId]: r.status === 200 ? r.data : null } });
      } catch {
        set({ syncStatusByOrgId: { ...get().syncStatusByOrgId, [orgId]: null } });
      }
    },
    createOrganization: async (name) => void (await change('Create organization', 'POST', '/api/organizations', { name })),
    renameOrganization: async (id, name) => void (await change('Rename organization', 'PATCH', `/api/organizations/${enc(id)}`, { name })),
    deleteOrganization: async (id) => void (await change('Delete organization', 'DELETE', `/api/organizations/${enc(id)}`)),
    createTeam: async (orgId, name) => void (await change('Create team', 'POST', `/api/organizations/${enc(orgId)}/teams`, { name })),
    renameTeam: async (id, name) => void (await change('Rename team', 'PATCH', `/api/teams/${enc(id)}`, { name })),
    deleteTeam: async (id) => void (await change('Delete team', 'DELETE', `/api/teams/${enc(id)}`)),
    createOrgInvite: (orgId, role, email) => invite(`/api/organizations/${enc(orgId)}/invites`, role, email),
    createTeamInvite: (teamId, role, email) => invite(`/api/teams/${enc(teamId)}/invites`, role, email),
    revokeInvite: async (id) => void (await checked('Revoke invite', 'DELETE', `/api/invites/${enc(id)}`)),
    acceptInvite: async (token) => {
      await checked('Accept invite', 'POST', '/api/invites/accept', { token });
      await Promise.all([get().loadOverview(), get().loadPendingInvites()]);
    },
    declineInvite: async (id) => {
      await checked('Decline invite', 'DELETE', `/api/invites/${enc(id)}`);
      await get().loadPendingInvites();
    },
    reset: () => set({ ...EMPTY, syncStatusByOrgId: {} }),
  };
});

export interface TeamEntry {
  id: string;
  name: string;
  organizationId: string;
  organizationName: string;
}

export const useTeamsStore = create<{ teams: TeamEntry[]; setTeams(t: TeamEntry[]): void }>()((set) => ({
  teams: [],
  setTeams: (teams) => set({ teams }),
}));

export async function loadTeamsFromServer(): Promise<TeamEntry[]> {
  await useOrgStore.getState().loadOverview();
  const teams = useOrgStore.getState().organizations.flatMap((o) => o.teams.map((t) => ({ id: t.id, name: t.name, organizationId: o.id, organizationName: o.name })));
  useTeamsStore.getState().setTeams(teams);
  return teams;
}

export function teamLabel(team: { id: string; name?: string; organizationName?: string } | undefined, fallbackId?: string): string {
  if (!team) return fallbackId ?? '';
  if (team.organizationName) return `${team.organizationName} / ${team.name}`;
  return team.name || team.id;
}
