import type { ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';

// The modules of the activity bar and the panel each draws in the sidebar.
// The shell declares the modules it places; an area brings its panel with
// `registerSidebarPanel`, or a whole module of its own with
// `registerSidebarModule`, from its own register file.

export interface SidebarModuleDescriptor {
  id: string;
  label: string;
  Icon: LucideIcon;
  /** Position in the activity bar, lowest first. */
  order: number;
  comingSoon?: boolean;
  /** The panel manages its own scrolling and fills the sidebar's height. */
  fillsHeight?: boolean;
  Panel?: ComponentType;
}

const modules = new Map<string, SidebarModuleDescriptor>();

export function registerSidebarModule(descriptor: SidebarModuleDescriptor): void {
  modules.set(descriptor.id, descriptor);
}

/** A patch of an already declared module (an area bringing its panel); unknown ids are ignored. */
export function registerSidebarPanel(id: string, patch: Partial<Omit<SidebarModuleDescriptor, 'id'>>): void {
  const current = modules.get(id);
  if (current) modules.set(id, { ...current, ...patch });
}

export function listSidebarModules(): SidebarModuleDescriptor[] {
  return [...modules.values()].sort((a, b) => a.order - b.order);
}

export const getSidebarModule = (id: string): SidebarModuleDescriptor | undefined => modules.get(id);
