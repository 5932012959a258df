// Work of other areas that follows the load of the account's database scope
// (data sources, sessions, consoles).
type ScopeLoad = (accountId: string) => void | Promise<void>;

const loads: ScopeLoad[] = [];

export function addDatabaseScopeLoad(load: ScopeLoad): void {
  loads.push(load);
}

/** Runs every added load; one that fails is logged and the rest still run. */
export async function runDatabaseScopeLoads(accountId: string): Promise<void> {
  for (const load of loads) {
    try {
      await load(accountId);
    } catch (err) {
      console.warn('Database scope load step failed:', err);
    }
  }
}
