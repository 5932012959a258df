import type { ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';

// What areas add to the shell's shared places: entries of the New menu's
// "Organize" and "Workspace" sections, buttons of the workspace toolbar,
// command palette entries, and dialogs that stay mounted on the workbench.
// Each list is kept in its `order`, lowest first; an entry registered again
// under its id replaces the earlier one.

export type CreateMenuSection = 'organize' | 'workspace';

export interface CreateMenuEntry {
  id: string;
  section: CreateMenuSection;
  label: string;
  Icon: LucideIcon;
  order: number;
  run: () => void;
}

/** A button of the workspace toolbar, or a control of its own there (a status control, for example). */
export type ToolbarButton = { id: string; order: number } & (
  | {
      label: string;
      Icon: LucideIcon;
      run: () => void;
      /** Drawn as an icon button titled with the label, instead of an outlined button. */
      iconOnly?: boolean;
    }
  | { Component: ComponentType }
);

export interface PaletteCommand {
  id: string;
  label: string;
  Icon: LucideIcon;
  order: number;
  shortcut?: string;
  run: () => void;
}

export interface WorkbenchOverlay {
  id: string;
  Component: ComponentType;
}

function orderedList<T extends { id: string }>(orderOf: (item: T) => number) {
  const items = new Map<string, T>();
  return {
    add(item: T) {
      items.set(item.id, item);
    },
    list(): T[] {
      return [...items.values()].sort((a, b) => orderOf(a) - orderOf(b));
    },
  };
}

const createEntries = orderedList<CreateMenuEntry>((e) => e.order);
const toolbarButtons = orderedList<ToolbarButton>((e) => e.order);
const paletteCommands = orderedList<PaletteCommand>((e) => e.order);
let overlayOrder = 0;
const overlays = orderedList<WorkbenchOverlay & { seq: number }>((e) => e.seq);

export const registerCreateMenuEntry = (entry: CreateMenuEntry) => createEntries.add(entry);
export const listCreateMenuEntries = (section: CreateMenuSection) => createEntries.list().filter((e) => e.section === section);

export const registerToolbarButton = (button: ToolbarButton) => toolbarButtons.add(button);
export const listToolbarButtons = () => toolbarButtons.list();

export const registerPaletteCommand = (command: PaletteCommand) => paletteCommands.add(command);
export const listPaletteCommands = () => paletteCommands.list();

/** A dialog (or other piece) drawn once on the workbench face, in the order registered. */
export const registerWorkbenchOverlay = (overlay: WorkbenchOverlay) => overlays.add({ ...overlay, seq: overlayOrder++ });
export const listWorkbenchOverlays = (): WorkbenchOverlay[] => overlays.list();
