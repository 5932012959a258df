import type { LucideIcon } from 'lucide-react';
import { orderedList } from './orderedList';

// Entries of the New menu's "Organize" and "Workspace" sections, below the
// tab kinds' own groups (those come from the tab kind registry).

export type CreateMenuSection = 'organize' | 'workspace';

export interface CreateMenuEntry {
  id: string;
  section: CreateMenuSection;
  label: string;
  Icon: LucideIcon;
  order: number;
  run: () => void;
}

const entries = orderedList<CreateMenuEntry>((e) => e.order);

export const registerCreateMenuEntry = (entry: CreateMenuEntry): void => entries.add(entry);
export const listCreateMenuEntries = (section: CreateMenuSection): CreateMenuEntry[] => entries.list().filter((e) => e.section === section);
