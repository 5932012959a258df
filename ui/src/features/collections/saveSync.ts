// What saving a tab needs from team sync: whether the engine holds a server
// conflict for an item, the conflict's facts, the two ways to settle it, and
// the sync run that follows an explicit save. Sync fills these in when it
// joins the program; without it nothing conflicts and nothing syncs.

export interface ItemConflict {
  entityType: string;
  entityId: string;
  reason: string;
  myPayload: unknown;
  serverPayload: unknown;
  serverActorName: string | null;
  serverUpdatedAt: string | null;
  name: string | null;
}

export interface ConflictField {
  field: string;
  mine: string;
  server: string;
}

export interface SaveSyncHooks {
  /** Whether the engine's conflict list holds the item. */
  holdsConflict(itemId: string): boolean;
  /** The server conflict of one item (also after its draft is gone), or null. */
  conflictInfo(workspaceId: string, itemId: string): Promise<ItemConflict | null>;
  /** Keeps the local version: rebases it on the server's and reloads the conflict list. */
  keepMine(workspaceId: string, itemId: string): Promise<void>;
  /** Takes the server's version of the item into the local tables. */
  takeServer(workspaceId: string, conflict: ItemConflict): Promise<void>;
  /** Refreshes the marks of changes not yet pushed. */
  refreshUnpushed(workspaceId: string): Promise<void>;
  /** One sync run of the workspace after a save. */
  syncRun(workspaceId: string): Promise<void>;
  /** The fields that differ between the two versions, as display texts. */
  diff(mine: unknown, server: unknown): ConflictField[];
}

const none: SaveSyncHooks = {
  holdsConflict: () => false,
  conflictInfo: async () => null,
  keepMine: async () => {},
  takeServer: async () => {},
  refreshUnpushed: async () => {},
  syncRun: async () => {},
  diff: () => [],
};

export const saveSyncHooks: SaveSyncHooks = { ...none };

export function setSaveSyncHooks(next: Partial<SaveSyncHooks>): void {
  Object.assign(saveSyncHooks, next);
}

/** Tests only. */
export function resetSaveSyncHooks(): void {
  Object.assign(saveSyncHooks, none);
}
