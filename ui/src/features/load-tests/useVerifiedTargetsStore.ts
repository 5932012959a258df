import { create } from 'zustand';
import { verifiedTargetsApi, type CheckResult, type VerifiedTargetRecord, type VerifyResult } from './api';

// What the page last heard of the verified targets, for its badges. It never
// lets a run through: the meter asks the team server again before any load.

export interface TargetEntry {
  host: string;
  kind: string;
  status: 'exempt' | 'verified' | 'not_verified';
  id?: string;
  verifiedAt?: string | number;
  lastError?: string;
}

interface VerifiedTargetsStore {
  byHost: Record<string, TargetEntry>;
  check(target: string): Promise<CheckResult>;
  verify(id: string, host?: string): Promise<VerifyResult>;
  list(): Promise<VerifiedTargetRecord[]>;
  remove(id: string): Promise<void>;
  statusFor(host: string): TargetEntry['status'] | undefined;
}

export const useVerifiedTargetsStore = create<VerifiedTargetsStore>()((set, get) => ({
  byHost: {},
  async check(target) {
    const r = await verifiedTargetsApi.check(target);
    const status = r.exempt ? 'exempt' : r.verified ? 'verified' : 'not_verified';
    set((s) => ({ byHost: { ...s.byHost, [r.host.toLowerCase()]: { host: r.host, kind: r.kind, status, id: r.id } } }));
    return r;
  },
  async verify(id, host) {
    const r = await verifiedTargetsApi.verify(id);
    set((s) => {
      const byHost = { ...s.byHost };
      let found = false;
      for (const [k, e] of Object.entries(byHost))
        if (e.id === id) {
          byHost[k] = { ...e, status: r.verified ? 'verified' : 'not_verified', lastError: r.error };
          found = true;
        }
      if (!found && host)
        byHost[host.toLowerCase()] = { host, kind: 'domain', id, status: r.verified ? 'verified' : 'not_verified', lastError: r.error };
      return { byHost };
    });
    return r;
  },
  async list() {
    const answer = await verifiedTargetsApi.list();
    const records = Array.isArray(answer) ? answer : (answer.targets ?? []);
    set((s) => {
      const byHost = { ...s.byHost };
      for (const r of records)
        byHost[r.host.toLowerCase()] = {
          host: r.host,
          kind: r.kind,
          id: r.id,
          status: r.verifiedAt ? 'verified' : 'not_verified',
          verifiedAt: r.verifiedAt ?? undefined,
          lastError: r.lastError ?? undefined,
        };
      return { byHost };
    });
    return records;
  },
  async remove(id) {
    await verifiedTargetsApi.remove(id);
    set((s) => ({ byHost: Object.fromEntries(Object.entries(s.byHost).filter(([, e]) => e.id !== id)) }));
  },
  statusFor: (host) => get().byHost[host.toLowerCase()]?.status,
}));
