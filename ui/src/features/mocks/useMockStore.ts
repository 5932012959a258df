import { create } from 'zustand';
import { mockService, type Mock, type MockScenario } from './api';

// The mocks of the active workspace and their scenarios. A change is applied
// here first and persisted afterwards; a failed persist is only logged.

export interface MockStore {
  mocks: Mock[];
  scenariosByMockId: Record<string, MockScenario[]>;
  loadForWorkspace(workspaceId: string): Promise<void>;
  addMock(mock: Mock): void;
  updateMock(id: string, patch: Partial<Mock>): void;
  removeMock(id: string): void;
  getMock(id: string): Mock | undefined;
  loadScenarios(mockId: string): Promise<void>;
  addScenario(s: MockScenario): void;
  updateScenario(id: string, patch: Partial<MockScenario>): void;
  removeScenario(mockId: string, id: string): void;
  getScenarios(mockId: string): MockScenario[];
  reset(): void;
}

const logged = (text: string) => (e: unknown) => console.warn(text, e);

// The saves of each mock and its scenarios still on their way, in order: a
// start or reload waits for them, so the runner reads what the user just set.
const saving = new Map<string, Promise<void>>();
function queueSave(mockId: string, save: () => Promise<void>, failure: string): void {
  const done = (saving.get(mockId) ?? Promise.resolve()).then(save).catch(logged(failure));
  saving.set(mockId, done);
  void done.then(() => {
    if (saving.get(mockId) === done) saving.delete(mockId);
  });
}
const persist = (mock: Mock) => queueSave(mock.id, () => mockService.save(mock), 'Failed to persist mock:');
const persistScenario = (s: MockScenario) => queueSave(s.mockId, () => mockService.saveScenario(s), 'Failed to persist mock scenario:');

/** Resolves once the saves of this mock and its scenarios made so far have been answered. */
export const mockSaved = (id: string): Promise<void> => saving.get(id) ?? Promise.resolve();
const EMPTY: MockScenario[] = [];

export const useMockStore = create<MockStore>()((set, get) => ({
  mocks: [],
  scenariosByMockId: {},
  async loadForWorkspace(workspaceId) {
    const mocks = await mockService.loadForWorkspace(workspaceId);
    set({ mocks });
  },
  addMock(mock) {
    set((s) => ({ mocks: [...s.mocks, mock] }));
    persist(mock);
  },
  updateMock(id, patch) {
    const current = get().mocks.find((m) => m.id === id);
    if (!current) return;
    const merged = { ...current, ...patch };
    set((s) => ({ mocks: s.mocks.map((m) => (m.id === id ? merged : m)) }));
    persist(merged);
  },
  removeMock(id) {
    set((s) => {
      const scenariosByMockId = { ...s.scenariosByMockId };
      delete scenariosByMockId[id];
      return { mocks: s.mocks.filter((m) => m.id !== id), scenariosByMockId };
    });
    mockService.remove(id).catch(logged('Failed to delete mock:'));
  },
  getMock: (id) => get().mocks.find((m) => m.id === id),
  async loadScenarios(mockId) {
    const list = await mockService.loadScenarios(mockId);
    set((s) => ({ scenariosByMockId: { ...s.scenariosByMockId, [mockId]: list } }));
  },
  addScenario(sc) {
    set((s) => ({ scenariosByMockId: { ...s.scenariosByMockId, [sc.mockId]: [...(s.scenariosByMockId[sc.mockId] ?? []), sc] } }));
    persistScenario(sc);
  },
  updateScenario(id, patch) {
    let merged: MockScenario | null = null;
    const next: Record<string, MockScenario[]> = {};
    for (const [mockId, list] of Object.entries(get().scenariosByMockId))
      next[mockId] = list.map((sc) => (sc.id === id ? (merged = { ...sc, ...patch }) : sc));
    if (!merged) return;
    set({ scenariosByMockId: next });
    persistScenario(merged);
  },
  removeScenario(mockId, id) {
    set((s) => ({ scenariosByMockId: { ...s.scenariosByMockId, [mockId]: (s.scenariosByMockId[mockId] ?? []).filter((x) => x.id !== id) } }));
    mockService.removeScenario(id).catch(logged('Failed to delete mock scenario:'));
  },
  getScenarios: (mockId) => get().scenariosByMockId[mockId] ?? EMPTY,
  reset: () => set({ mocks: [], scenariosByMockId: {} }),
}));
