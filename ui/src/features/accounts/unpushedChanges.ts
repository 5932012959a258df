import { accountsApi } from './api';

/**
 * How many changes in the account's workspaces have not reached the server
 * yet: signing out deletes them with the rest of the account's local data.
 */
export async function countUnpushedChanges(accountId: string): Promise<number> {
  const workspaces = await accountsApi.loadWorkspaces(accountId);
  if (!Array.isArray(workspaces)) throw new Error('The workspace list could not be read');
  const ids = workspaces
    .map((w) => (w && typeof w === 'object' ? (w as Record<string, unknown>).id : undefined))
    .filter((id): id is string => typeof id === 'string' && id !== '');
  const counts = await Promise.all(
    ids.map(async (id) => {
      const pending = await accountsApi.unpushedChanges(id);
      return Array.isArray(pending) ? pending.length : 0;
    }),
  );
  return counts.reduce((a, b) => a + b, 0);
}
