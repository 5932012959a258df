import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { childrenOf, getRequest, useCollectionStore, type CollectionNode } from '@/features/collections';
import { snapshotService as snapshotApi } from '@/features/history';
import type { Mock, MockScenario } from './api';
import { generateFromNode, STARTER_SCRIPT } from './model';
import { useMockStore } from './useMockStore';

export function openMockTab(mockId: string): void {
  const tabs = useRequestTabsStore.getState();
  const mock = useMockStore.getState().getMock(mockId);
  const open = tabs.tabs.find((t) => t.kind === 'mock' && t.meta?.mockId === mockId);
  const id = open ? open.id : tabs.openTab({ kind: 'mock', name: mock?.name ?? 'New Mock', meta: { mockId } });
  tabs.setActiveTab(id);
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

function addAndOpen(mock: Mock, scenario: MockScenario): void {
  const store = useMockStore.getState();
  store.addMock(mock);
  store.addScenario(scenario);
  openMockTab(mock.id);
  useUiStore.getState().setActiveView('request');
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

export function createBlankMock(): void {
  const { mock, scenario } = records('New Mock', null, useMockStore.getState().mocks.length, STARTER_SCRIPT, '[]');
  addAndOpen(mock, scenario);
}

export async function mockFromCollection(node: CollectionNode): Promise<void> {
  try {
    const nodes = useCollectionStore.getState().nodes;
    const { examples, script } = await generateFromNode(node, {
      children: (id) => childrenOf(nodes, id),
      listSnapshots: (id) => snapshotApi.listForRequest(id),
      getSnapshot: (id) => snapshotApi.get(id),
      loadRequest: (id) => getRequest(id),
    });
    const { mock, scenario } = records(`${node.name} Mock`, node.id, 0, script, JSON.stringify(examples));
    addAndOpen(mock, scenario);
  } catch (e) {
    console.error('Failed to generate mock from collection:', e);
  }
}
