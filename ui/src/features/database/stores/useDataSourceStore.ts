import { create } from 'zustand';
import { dbService } from '../api';
import type { DataSource } from '../service/types';
import { mergeListAnswer } from '@/stores/listAnswer';

// The active account's data sources, in the order the native side listed
// them, new ones at the end. A new record is saved in the background (a
// failure goes to the console; its editor saves it again). An update that
// fails puts the record back as it was stored and raises, so nothing unsaved
// passes for saved.

interface DataSourceStore {
  dataSources: DataSource[];
  loadForAccount(accountId: string): Promise<void>;
  addDataSource(ds: DataSource): void;
  updateDataSource(id: string, patch: Partial<DataSource>): Promise<void>;
  removeDataSource(id: string): Promise<void>;
  getDataSource(id: string): DataSource | undefined;
  refreshDataSource(id: string): Promise<void>;
  reset(): void;
}

const saveRow = (ds: DataSource) =>
  dbService.save({
    id: ds.id,
    accountId: ds.accountId,
    name: ds.name,
    folder: ds.folder,
    color: ds.color,
    config: ds.config,
    passwordMode: ds.passwordMode,
    sortOrder: ds.sortOrder,
  });

async function persist(ds: DataSource): Promise<DataSource | null> {
  try {
    return await saveRow(ds);
  } catch (err) {
    console.warn('Failed to persist data source:', err);
    return null;
  }
}

export const useDataSourceStore = create<DataSourceStore>()((set, get) => ({
  dataSources: [],
  loadForAccount: async (accountId) => {
    const asked = get().dataSources;
    const list = await dbService.list(accountId);
    // A data source added meanwhile (its editor open on it, its save perhaps
    // not yet written) would otherwise vanish with the late answer.
    set((s) => ({ dataSources: mergeListAnswer(list, asked, s.dataSources) }));
  },
  addDataSource: (ds) => {
    set({ dataSources: [...get().dataSources, ds] });
    void persist(ds);
  },
  updateDataSource: async (id, patch) => {
    const current = get().dataSources.find((d) => d.id === id);
    if (!current) return;
    const merged = { ...current, ...patch };
    set({ dataSources: get().dataSources.map((d) => (d.id === id ? merged : d)) });
    let saved: DataSource;
    try {
      saved = await saveRow(merged);
    } catch (err) {
      set({ dataSources: get().dataSources.map((d) => (d === merged ? current : d)) });
      throw err;
    }
    set({ dataSources: get().dataSources.map((d) => (d.id === id ? saved : d)) });
  },
  removeDataSource: async (id) => {
    const accountId = get().dataSources.find((d) => d.id === id)?.accountId ?? '';
    set({ dataSources: get().dataSources.filter((d) => d.id !== id) });
    try {
      await dbService.remove(id, accountId);
    } catch (err) {
      console.warn('Failed to delete data source:', err);
    }
  },
  getDataSource: (id) => get().dataSources.find((d) => d.id === id),
  refreshDataSource: async (id) => {
    const accountId = get().dataSources.find((d) => d.id === id)?.accountId ?? '';
    try {
      const fresh = await dbService.get(id, accountId);
      if (fresh) set({ dataSources: get().dataSources.map((d) => (d.id === id ? fresh : d)) });
    } catch (err) {
      console.warn('Failed to refresh data source:', err);
    }
  },
  reset: () => set({ dataSources: [] }),
}));
