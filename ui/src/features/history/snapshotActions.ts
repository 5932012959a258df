import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { secretMasker } from '@/services/secretMask';
import { secretValuesInMemory } from './knownSecrets';
import type { RequestSnapshot } from './api';
import { snapshotService } from './snapshotService';
import { useSnapshotStore } from './useSnapshotStore';
import { FROZEN_MEMBERS, freezeRequest, freezeResponse, parseSnapshotData, type FrozenRequest } from './model/snapshots';

// Writing, opening and deleting snapshots. Where the shown responses of tabs
// live is the request feature's business: it hands this feature a way to read
// and set them.

export interface TabResponses {
  get(tabId: string): unknown;
  set(tabId: string, response: unknown): void;
}
let responses: TabResponses | null = null;
export function setSnapshotTabResponses(r: TabResponses | null): void {
  responses = r;
}

export async function writeSnapshot(
  requestId: string,
  workspaceId: string | null,
  frozen: FrozenRequest,
  response: Record<string, unknown>,
  name: string,
): Promise<RequestSnapshot> {
  const data = JSON.stringify({ version: 1, request: frozen, response: freezeResponse(response) });
  const method = String(frozen.method ?? 'GET');
  const url = String(frozen.url ?? '');
  const status = typeof response.status === 'number' ? response.status : 0;
  const id = await snapshotService.save({ requestId, workspaceId, name, method, url, status, data });
  return { id, requestId, workspaceId, name, method, url, status, createdAt: Date.now() };
}

/**
 * The response viewer's "Save snapshot": the tab's request as it stands
 * (its `{{...}}` references unresolved) with the shown response, under the
 * tab's saved request item. Every secret the program holds is masked in
 * both, since a snapshot syncs to the team.
 */
export async function saveSnapshotFromTab(
  tab: Record<string, unknown> & { collectionId?: string },
  response: Record<string, unknown>,
  secrets: readonly string[] = secretValuesInMemory(tab),
): Promise<RequestSnapshot> {
  if (!tab.collectionId) throw new Error('Cannot snapshot an unsaved request');
  const workspaceId = useWorkspaceStore.getState().activeWorkspaceId ?? null;
  const status = typeof response.status === 'number' ? response.status : 0;
  const name = `${status} · ${new Date().toLocaleString()}`;
  const masker = secretMasker(secrets);
  const record = await writeSnapshot(tab.collectionId, workspaceId, masker.deep(freezeRequest(tab)), masker.deep(response), name);
  useSnapshotStore.getState().add(record);
  return record;
}

const tabsOf = (snapshotId: string) =>
  useRequestTabsStore.getState().tabs.filter((t) => t.meta?.snapshotId === snapshotId);

/** Opens a snapshot in a read-only tab, or shows the tab that already has it. */
export async function openSnapshot(record: RequestSnapshot): Promise<void> {
  useUiStore.getState().setActiveView('request');
  const open = tabsOf(record.id)[0];
  if (open) {
    useRequestTabsStore.getState().setActiveTab(open.id);
    return;
  }
  const got = await snapshotService.get(record.id);
  const data = got?.data !== undefined ? parseSnapshotData(got.data) : null;
  if (!data) return;
  const frozen = data.request;
  const input: Record<string, unknown> = {};
  for (const k of FROZEN_MEMBERS) if (k !== 'kind' && k !== 'protocol' && k in frozen) input[k] = frozen[k];
  const kind = (frozen.kind as string | undefined) || (frozen.protocol as string | undefined) || 'http';
  const tabId = useRequestTabsStore
    .getState()
    .openTab({ ...input, kind, name: record.name, meta: { snapshotId: record.id, readOnly: true } });
  responses?.set(tabId, data.response);
}

/** Refills the responses of read-only snapshot tabs after a start, one tab after another. */
export async function restoreSnapshotResponses(): Promise<void> {
  for (const tab of useRequestTabsStore.getState().tabs) {
    const id = tab.meta?.snapshotId;
    if (typeof id !== 'string' || responses?.get(tab.id) !== undefined) continue;
    try {
      const got = await snapshotService.get(id);
      const data = got?.data !== undefined ? parseSnapshotData(got.data) : null;
      if (data) responses?.set(tab.id, data.response);
    } catch {
      // The tab stays without a response.
    }
  }
}

/** "Delete" of a snapshot row: the tabs that show it close even when the command failed. */
export async function deleteSnapshot(id: string): Promise<void> {
  try {
    await snapshotService.remove(id);
  } catch (err) {
    console.warn('Failed to delete snapshot:', err);
  }
  useSnapshotStore.getState().remove(id);
  for (const t of tabsOf(id)) useRequestTabsStore.getState().removeTab(t.id);
}
