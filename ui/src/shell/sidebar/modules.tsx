import type { LucideIcon } from 'lucide-react';
import { Database, FlaskConical, Folder, History, Key, Layers, ServerCog, Waypoints, Workflow } from 'lucide-react';
import { ComingSoonPanel } from '@/components/ComingSoonPanel';
import { SidebarEmptyText, SidebarPanelHeader } from '@/components/SidebarSection';
import { showNotification } from '@/stores/useNotificationStore';
import { registerSidebarModule } from '@/stores/workbench/sidebarModules';

// The modules the shell places in the activity bar, in display order. The
// areas that own the records bring their panels from their register files;
// until one does, its module shows its header and empty text.

const notYet = (what: string) => () => showNotification(`${what} is not part of this version yet.`, 'info');

function placeholder(title: string, plusLabel: string, empty: string, what: string) {
  return function PlaceholderList() {
    return (
      <>
        <SidebarPanelHeader title={title} plusLabel={plusLabel} onPlus={notYet(what)} />
        <SidebarEmptyText text={empty} />
      </>
    );
  };
}

function comingSoon(label: string, Icon: LucideIcon) {
  return function ComingSoonList() {
    return <ComingSoonPanel label={label} icon={Icon} />;
  };
}

let done = false;

export function registerBuiltinSidebarModules(): void {
  if (done) return;
  done = true;
  registerSidebarModule({ id: 'collection', label: 'Collections', Icon: Folder, order: 10 });
  registerSidebarModule({ id: 'environment', label: 'Environments', Icon: Layers, order: 20 });
  registerSidebarModule({ id: 'vault', label: 'Vault', Icon: Key, order: 30 });
  registerSidebarModule({
    id: 'mock',
    label: 'Mocks',
    Icon: ServerCog,
    order: 40,
    Panel: placeholder('Mocks', 'New mock', 'No mocks yet. Use the + above.', 'Mock servers'),
  });
  registerSidebarModule({
    id: 'tunnel',
    label: 'Tunnels',
    Icon: Waypoints,
    order: 50,
    Panel: placeholder('Tunnels', 'New tunnel', 'No tunnels yet. Use the + above.', 'Tunnels'),
  });
  registerSidebarModule({
    id: 'database',
    label: 'Databases',
    Icon: Database,
    order: 60,
    fillsHeight: true,
    Panel: placeholder('Databases', 'New data source', 'No data sources yet. Use the + above.', 'Data sources'),
  });
  registerSidebarModule({ id: 'history', label: 'History', Icon: History, order: 70 });
  registerSidebarModule({ id: 'flows', label: 'Flows', Icon: Workflow, order: 80, comingSoon: true, Panel: comingSoon('Flows — coming soon', Workflow) });
  registerSidebarModule({ id: 'test', label: 'Test', Icon: FlaskConical, order: 90, comingSoon: true, Panel: comingSoon('Test — coming soon', FlaskConical) });
}
