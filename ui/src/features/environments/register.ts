import { Layers } from 'lucide-react';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { registerCreateMenuEntry, registerPaletteCommand } from '@/stores/workbench/contributions';
import { EnvironmentPanel } from './components/EnvironmentPanel';
import { EnvironmentList, createEnvironment } from './components/EnvironmentList';
import { rememberActiveEnvironment } from './environmentService';

/** The environment tab and list, their New entries, and the active environment kept per workspace. */
export function register(): void {
  registerTabPanel('environment', { Panel: EnvironmentPanel });
  rememberActiveEnvironment();
  registerSidebarPanel('environment', { Panel: EnvironmentList });
  registerCreateMenuEntry({ id: 'environment', section: 'workspace', label: 'Environment', Icon: Layers, order: 10, run: createEnvironment });
  registerPaletteCommand({ id: 'new-environment', label: 'New Environment', Icon: Layers, order: 100, run: createEnvironment });
}
