// The tunnel commands, one method each. A command's error rejects with its text.
import { invoke } from '@/platform/invoke';
import type { ReplayRequest, RequestBodies, TunnelRecord, TunnelRequestRecord, TunnelStatus } from '@/platform/commands.gen';

export type { ReplayRequest, RequestBodies, TunnelRecord, TunnelRequestRecord, TunnelStatus };

export type TunnelDefinition = TunnelRecord;

export const tunnelService = {
  list: (accountId: string) => invoke('tunnel_list', { accountId }),
  save: (t: TunnelDefinition) =>
    invoke('tunnel_save', {
      args: {
        id: t.id,
        accountId: t.accountId,
        name: t.name,
        localHost: t.localHost,
        localPort: t.localPort,
        requestedSubdomain: t.requestedSubdomain,
        sortOrder: t.sortOrder,
      },
    }),
  remove: (id: string, accountId: string) => invoke('tunnel_delete', { id, accountId }),
  start: (id: string, accountId: string, accessToken: string) => invoke('tunnel_start', { id, accountId, accessToken }),
  stop: (id: string, accountId: string) => invoke('tunnel_stop', { id, accountId }),
  setToken: (id: string, accountId: string, accessToken: string) => invoke('tunnel_set_token', { id, accountId, accessToken }),
  getStatus: (id: string, accountId: string) => invoke('tunnel_get_status', { id, accountId }),
  statusAll: (accountId: string) => invoke('tunnel_status_all', { accountId }),
  replay: (id: string, accountId: string, request: ReplayRequest) =>
    invoke('tunnel_replay', { id, accountId, request: { ...request, body: request.body ?? null } }),
  requestBodies: (key: string, id: number, accountId: string) => invoke('tunnel_request_bodies', { key, id, accountId }),
  clearRequests: (key: string, accountId: string) => invoke('tunnel_clear_requests', { key, accountId }),
  /** The owner's request log kept by the program, newest first, bodies left out. */
  requests: (key: string, accountId: string) => invoke('tunnel_requests', { key, accountId }) as Promise<TunnelRequestRecord[]>,
  /** Whether a view of tunnel traffic is open: the program sends request events only while one is. */
  watchTraffic: (watching: boolean) => invoke('tunnel_watch_traffic', { watching }),
};
