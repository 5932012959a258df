import { freezeRequest, useSnapshotStore, writeSnapshot, type RequestSnapshot } from '@/features/history';
import { knownSecretValues } from '@/features/vaults';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { maskSecretsDeep } from './masking';

/**
 * The response viewer's "Save snapshot": the tab's request as it stands
 * (its `{{...}}` references unresolved) with the shown response, under the
 * tab's saved request item. Secret values of the vaults are masked in both.
 */
export async function saveSnapshotFromTab(
  tab: Record<string, unknown> & { collectionId?: string },
  response: Record<string, unknown>,
  secrets: readonly string[] = knownSecretValues(),
): Promise<RequestSnapshot> {
  if (!tab.collectionId) throw new Error('Cannot snapshot an unsaved request');
  const workspaceId = useWorkspaceStore.getState().activeWorkspaceId ?? null;
  const status = typeof response.status === 'number' ? response.status : 0;
  const name = `${status} · ${new Date().toLocaleString()}`;
  const frozen = maskSecretsDeep(freezeRequest(tab), secrets);
  const record = await writeSnapshot(tab.collectionId, workspaceId, frozen, maskSecretsDeep(response, secrets), name);
  useSnapshotStore.getState().add(record);
  return record;
}
