import type { LucideIcon } from 'lucide-react';
import { Database, FlaskConical, Folder, History, Key, Layers, ServerCog, Waypoints, Workflow } from 'lucide-react';

export interface SidebarModule {
  id: string;
  label: string;
  Icon: LucideIcon;
  comingSoon?: boolean;
}

export const SIDEBAR_MODULES: SidebarModule[] = [
  { id: 'collection', label: 'Collections', Icon: Folder },
  { id: 'environment', label: 'Environments', Icon: Layers },
  { id: 'vault', label: 'Vault', Icon: Key },
  { id: 'mock', label: 'Mocks', Icon: ServerCog },
  { id: 'tunnel', label: 'Tunnels', Icon: Waypoints },
  { id: 'database', label: 'Databases', Icon: Database },
  { id: 'history', label: 'History', Icon: History },
  { id: 'flows', label: 'Flows', Icon: Workflow, comingSoon: true },
  { id: 'test', label: 'Test', Icon: FlaskConical, comingSoon: true },
];
