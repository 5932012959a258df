import { renameTabsWhere, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { whenWorkspaceReady } from '@/stores/workspaceReady';
import { childrenOf, getRequest, useCollectionStore, type CollectionNode } from '@/features/collections';
import { snapshotService as snapshotApi } from '@/features/history';
import type { Mock, MockScenario } from './api';
import { duplicateRecords, generateFromNode, STARTER_SCRIPT } from './model';
import { useMockStore } from './useMockStore';
import { useMockRuntimeStore } from './useMockRuntimeStore';

export function openMockTab(mockId: string): void {
  const tabs = useRequestTabsStore.getState();
  const mock = useMockStore.getState().getMock(mockId);
  const open = tabs.tabs.find((t) => t.kind === 'mock' && t.meta?.mockId === mockId);
  const id = open ? open.id : tabs.openTab({ kind: 'mock', name: mock?.name ?? 'New Mock', meta: { mockId } });
  tabs.setActiveTab(id);
  useUiStore.getState().setActiveView('request');
}

/** A new HTTP request tab aimed at a running mock's local URL. */
export function openRequestAgainstMock(mockId: string, url: string): void {
  const name = useMockStore.getState().getMock(mockId)?.name ?? 'New Mock';
  useRequestTabsStore.getState().openTab({ kind: 'http', name: `${name} request`, url });
}

export function closeMockTabs(mockId: string): void {
  const tabs = useRequestTabsStore.getState();
  for (const t of tabs.tabs) if (t.kind === 'mock' && t.meta?.mockId === mockId) tabs.removeTab(t.id);
}

/** Shows a mock's new name on its open tabs, leaving their unsaved marks as they were. */
export const renameMockTabs = (mockId: string, name: string): void => renameTabsWhere((t) => t.kind === 'mock' && t.meta?.mockId === mockId, name);

/** Stores a mock's new name and shows it on the mock's open tab. */
export function renameMock(mockId: string, name: string): void {
  useMockStore.getState().updateMock(mockId, { name });
  renameMockTabs(mockId, name);
}

/** Adds a copy of a mock with copies of its scenarios (loaded first when not yet here); no tab opens. */
export async function duplicateMock(mockId: string): Promise<void> {
  const store = useMockStore.getState();
  const mock = store.getMock(mockId);
  if (!mock) return;
  if (!store.scenariosByMockId[mockId]?.length) await store.loadScenarios(mockId);
  const copy = duplicateRecords(mock, useMockStore.getState().getScenarios(mockId), () => crypto.randomUUID(), Date.now());
  store.addMock(copy.mock);
  for (const s of copy.scenarios) store.addScenario(s);
}

/** Deletes a mock with its scenarios, ending its public share and its server first. */
export async function deleteMock(id: string): Promise<void> {
  const runtime = useMockRuntimeStore.getState();
  const share = runtime.shareByMockId[id]?.status;
  if (share && share !== 'stopped' && share !== 'error') await runtime.shareStop(id);
  const st = runtime.runtimeByMockId[id]?.status;
  if (st === 'running' || st === 'starting') await runtime.stop(id);
  closeMockTabs(id);
  useMockStore.getState().removeMock(id);
}

function addAndOpen(mock: Mock, scenario: MockScenario): void {
  const store = useMockStore.getState();
  store.addMock(mock);
  store.addScenario(scenario);
  openMockTab(mock.id);
  useUiStore.getState().setActiveSidebarModule('mock');
}

function records(name: string, sourceCollectionId: string | null, sortOrder: number, script: string, examples: string) {
  const now = Date.now();
  const workspaceId = useWorkspaceStore.getState().activeWorkspaceId ?? null;
  const mockId = crypto.randomUUID();
  const scenarioId = crypto.randomUUID();
  const mock: Mock = {
    id: mockId,
    workspaceId,
    name,
    description: '',
    sourceCollectionId,
    preferredPort: 4500,
    defaultScenarioId: scenarioId,
    config: '{}',
    sortOrder,
    createdAt: now,
    updatedAt: now,
  };
  const scenario: MockScenario = { id: scenarioId, mockId, workspaceId, name: 'default', script, examples, sortOrder: 0, createdAt: now, updatedAt: now };
  return { mock, scenario };
}

export async function createBlankMock(): Promise<void> {
  await whenWorkspaceReady();
  const { mock, scenario } = blankMock(useMockStore.getState().mocks.length);
  addAndOpen(mock, scenario);
}

/** The records of a new blank mock: the starter script in its one scenario, "default". */
export const blankMock = (sortOrder: number) => records('New Mock', null, sortOrder, STARTER_SCRIPT, '[]');

/** A new mock of a collection or folder: one example per request from its snapshots, and a script that serves them. */
export async function generateMock(node: CollectionNode): Promise<{ mock: Mock; scenario: MockScenario }> {
  const nodes = useCollectionStore.getState().nodes;
  const { examples, script } = await generateFromNode(node, {
    children: (id) => childrenOf(nodes, id),
    listSnapshots: (id) => snapshotApi.listForRequest(id),
    getSnapshot: (id) => snapshotApi.get(id),
    loadRequest: (id) => getRequest(id),
  });
  return records(`${node.name} Mock`, node.id, 0, script, JSON.stringify(examples));
}

export async function mockFromCollection(node: CollectionNode): Promise<void> {
  try {
    const { mock, scenario } = await generateMock(node);
    addAndOpen(mock, scenario);
  } catch (e) {
    console.error('Failed to generate mock from collection:', e);
  }
}
