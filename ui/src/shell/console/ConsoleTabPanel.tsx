import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { ConsolePanel } from './ConsolePanel';

export function ConsoleTabPanel(_props: TabPanelProps) {
  return <ConsolePanel />;
}
