import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import type { FeatureRegisterModule, RegistrationContext } from '@/stores/workbench/registration';
import { registerBuiltinSidebarModules } from '@/shell/sidebar/modules';
import { lazyView } from '@/components/lazyView';
import { addToStartupStep, setStartupStep } from './startupChain';
import { afterFirstPaint } from './firstPaint';

const ConsoleTabPanel = lazyView(() => import('@/shell/console/ConsoleTabPanel'), 'ConsoleTabPanel');

// Every area of the program joins it from a `register.ts` in its own folder;
// they are found here, so adding an area touches only that area's folder.
const featureModules = import.meta.glob<FeatureRegisterModule>('../features/*/register.{ts,tsx}', { eager: true });

/** The folders' names with their register modules, in the order they run (by name). */
export function featureRegistrations(modules: Record<string, Partial<FeatureRegisterModule>> = featureModules) {
  return Object.entries(modules)
    .map(([path, mod]) => ({ area: path.split('/').at(-2) ?? path, register: mod.register }))
    .filter((m): m is { area: string; register: FeatureRegisterModule['register'] } => typeof m.register === 'function')
    .sort((a, b) => (a.area < b.area ? -1 : a.area > b.area ? 1 : 0));
}

/** Runs each area's registration; one that throws is logged by its name and the rest still run. */
export function runFeatureRegistrations(list: ReturnType<typeof featureRegistrations>, context: RegistrationContext): void {
  for (const { area, register } of list) {
    try {
      register(context);
    } catch (err) {
      console.error(`The ${area} area failed to register:`, err);
    }
  }
}

let done = false;

/** The kinds and modules of the workbench, then what each area brings. */
export function registerWorkbenchKinds(): void {
  if (done) return;
  done = true;
  registerBuiltinTabKinds();
  registerBuiltinSidebarModules();
  registerTabPanel('console', { Panel: ConsoleTabPanel });
  // One area failing to join must not keep the rest of the workbench away.
  runFeatureRegistrations(featureRegistrations(), { setStartupStep, addToStartupStep, afterFirstPaint });
}
