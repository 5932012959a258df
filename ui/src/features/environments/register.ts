import { createElement } from 'react';
import { Layers } from 'lucide-react';
import { registerVariableFieldLoader, type VariableFieldProps } from '@/components/keyValue/variableField';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { registerCreateMenuEntry } from '@/stores/workbench/createMenu';
import { registerPaletteCommand } from '@/stores/workbench/palette';
import { provideEnvironmentVariableWriter } from '@/services/variables/sources';
import { rememberActiveEnvironment, setEnvironmentVariable } from './environmentService';
import { lazyView } from '@/components/lazyView';

const EnvironmentPanel = lazyView(() => import('./components/EnvironmentPanel'), 'EnvironmentPanel');
const EnvironmentList = lazyView(() => import('./components/EnvironmentList'), 'EnvironmentList');
const createEnvironment = () => void import('./components/EnvironmentList').then((m) => m.createEnvironment());

/** The environment tab and list, their New entries, and the active environment kept per workspace. */
export function register(): void {
  registerTabPanel('environment', { Panel: EnvironmentPanel });
  rememberActiveEnvironment();
  provideEnvironmentVariableWriter(setEnvironmentVariable);
  // The shared key/value table's text cells suggest and peek at variables through this input;
  // its code comes with the first table's.
  registerVariableFieldLoader(() =>
    import('@/components/variables/VariableInput').then(({ VariableInput }) => (props: VariableFieldProps) => {
      const { onChange, onBlur, style, ...rest } = props;
      return createElement(VariableInput, { ...rest, size: 'small', fullWidth: true, sx: style, onChange: (e) => onChange(e.target.value), onBlur: () => onBlur?.() });
    }),
  );
  registerSidebarPanel('environment', { Panel: EnvironmentList });
  registerCreateMenuEntry({ id: 'environment', section: 'workspace', label: 'Environment', Icon: Layers, order: 10, run: createEnvironment });
  registerPaletteCommand({ id: 'new-environment', label: 'New Environment', Icon: Layers, order: 100, run: createEnvironment });
}
