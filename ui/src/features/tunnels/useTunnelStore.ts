// The signed-in account's saved tunnels; every change is written back.
import { create } from 'zustand';
import { mergeListAnswer } from '@/stores/listAnswer';
import { tunnelService, type TunnelDefinition } from './api';

interface TunnelStore {
  tunnels: TunnelDefinition[];
  loadForAccount(accountId: string): Promise<void>;
  addTunnel(t: TunnelDefinition): void;
  updateTunnel(id: string, patch: Partial<TunnelDefinition>): void;
  removeTunnel(id: string): void;
  getTunnel(id: string): TunnelDefinition | undefined;
  reset(): void;
}

const persist = (t: TunnelDefinition) => {
  tunnelService.save(t).catch((err: unknown) => console.error('Failed to persist tunnel:', err));
};

export const useTunnelStore = create<TunnelStore>()((set, get) => ({
  tunnels: [],
  async loadForAccount(accountId) {
    const asked = get().tunnels;
    const tunnels = await tunnelService.list(accountId);
    // A tunnel added meanwhile (its editor open on it, its save perhaps not
    // yet written) would otherwise vanish with the late answer.
    set((s) => ({ tunnels: mergeListAnswer(tunnels, asked, s.tunnels) }));
  },
  addTunnel(t) {
    set({ tunnels: [...get().tunnels, t] });
    persist(t);
  },
  updateTunnel(id, patch) {
    const current = get().tunnels.find((t) => t.id === id);
    if (!current) return;
    const merged = { ...current, ...patch };
    set({ tunnels: get().tunnels.map((t) => (t.id === id ? merged : t)) });
    persist(merged);
  },
  removeTunnel(id) {
    const gone = get().tunnels.find((t) => t.id === id);
    set({ tunnels: get().tunnels.filter((t) => t.id !== id) });
    if (gone) tunnelService.remove(id, gone.accountId).catch((err: unknown) => console.error('Failed to delete tunnel:', err));
  },
  getTunnel: (id) => get().tunnels.find((t) => t.id === id),
  reset: () => set({ tunnels: [] }),
}));
