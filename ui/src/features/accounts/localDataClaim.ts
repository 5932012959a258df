// Whether to ask, once per device, which signed-in account the workspaces
// from before accounts belong to.
import { settingsService } from '@/services/settingsService';
import { accountsApi } from './api';
import { LOCAL_DATA_CLAIM_SETTING } from './model/constants';
import { useLocalDataClaimStore } from './useAccountDialogs';
import { useAppAuthStore } from './useAppAuthStore';

/** Opens the claim dialog when there is something to claim and nobody answered yet. */
export async function checkLocalDataClaim(): Promise<{ dialogShowing: boolean }> {
  let workspaces: number;
  try {
    workspaces = (await accountsApi.localDataSummary()).workspaces;
  } catch {
    return { dialogShowing: false };
  }
  if (!(workspaces > 0)) return { dialogShowing: false };
  if (useAppAuthStore.getState().accounts.length === 0) return { dialogShowing: false };
  const answered = await settingsService.getSetting(LOCAL_DATA_CLAIM_SETTING).catch(() => null);
  if (answered === '1') return { dialogShowing: false };
  useLocalDataClaimStore.getState().show();
  return { dialogShowing: true };
}
