import { debugLog } from '@/platform/appShell';
import { startTabsSettingsMirror } from './tabsMirror';
import { activeAccount, noteInitialAccount as noteAccount } from '@/features/accounts';

// The initialisation chain that runs once the root is first drawn. Every
// step runs, one after the other; a step that fails is logged with its name
// and the chain goes on with the next. Steps whose area is not part of the
// program yet keep their place as named no-ops, so the order stays right as
// the areas arrive (they replace their step with `setStartupStep`).

export type StartupStep = { name: string; run: () => Promise<void> | void };

const noteInitialAccount = () => noteAccount(activeAccount()?.id ?? null);

const noop = () => {};

const steps: StartupStep[] = [
  { name: 'initMcpBridge', run: noop },
  { name: 'hydrateWorkspaces', run: noop },
  { name: 'refreshServerInfo', run: noop },
  { name: 'migrateLegacySyncSettings', run: noop },
  { name: 'pendingInvitations', run: noop },
  { name: 'dataChangedListener', run: noop },
  { name: 'autosaveAndMirror', run: () => void startTabsSettingsMirror() },
  { name: 'mockRuntime', run: noop },
  { name: 'tunnelRuntime', run: noop },
  { name: 'databaseSessionEvents', run: noop },
  { name: 'loadTestEvents', run: noop },
  { name: 'autoLinkLocalWorkspaces', run: noop },
  { name: 'autoLinkTeamWorkspaces', run: noop },
  { name: 'startUpdater', run: noop },
  { name: 'noteInitialAccount', run: noteInitialAccount },
  { name: 'pendingCrashReport', run: noop },
];

export function startupSteps(): readonly StartupStep[] {
  return steps;
}

export function setStartupStep(name: string, run: StartupStep['run']): void {
  const step = steps.find((s) => s.name === name);
  if (!step) throw new Error(`unknown start-up step ${name}`);
  step.run = run;
}

/**
 * Adds work after what a named step already does. The added work runs even
 * when the earlier work fails; the step then fails with the first error.
 */
export function addToStartupStep(name: string, run: StartupStep['run']): void {
  const step = steps.find((s) => s.name === name);
  if (!step) throw new Error(`unknown start-up step ${name}`);
  const before = step.run;
  step.run = async () => {
    let failure: { error: unknown } | null = null;
    try {
      await before();
    } catch (error) {
      failure = { error };
    }
    await run();
    if (failure) throw failure.error;
  };
}

let chain: Promise<void> | null = null;
let stopped = false;

export function runStartupChain(list: readonly StartupStep[] = steps): Promise<void> {
  chain ??= (async () => {
    for (const step of list) {
      if (stopped) return;
      try {
        await step.run();
      } catch (err) {
        console.error(`Start-up step ${step.name} failed:`, err);
        void debugLog(`start-up step ${step.name} failed: ${String(err)}`).catch(() => {});
      }
    }
  })();
  return chain;
}

/** The page is taken down: steps not yet begun never run. */
export function stopStartupChain(): void {
  stopped = true;
}

/** For tests: ends once the step in flight has ended (after `stopStartupChain`, no other begins). */
export function startupChainSettled(): Promise<void> {
  return chain ?? Promise.resolve();
}

/** For tests: a fresh chain. */
export function resetStartupChain(): void {
  chain = null;
  stopped = false;
}
