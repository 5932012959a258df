// Whether the active workspace and its stores are those of the signed-in
// account yet. From the first frame until the start-up load, and during an
// account switch, they are not: an environment or a mock made then went into
// no workspace (or none was made at all), and the load's answer replaced the
// list without it. What a New button makes waits for this first. The
// collections area, which runs those loads, provides the wait.

let gate: () => Promise<void> = () => Promise.resolve();

export function setWorkspaceReadyGate(wait: () => Promise<void>): void {
  gate = wait;
}

/** Resolves once the workspace's stores are the signed-in account's (at once when nothing provides the wait). */
export const whenWorkspaceReady = (): Promise<void> => gate();
