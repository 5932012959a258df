import type { ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';
import { orderedList } from './orderedList';

// What stands in the workspace toolbar after its "New" button.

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

const buttons = orderedList<ToolbarButton>((b) => b.order);

export const registerToolbarButton = (button: ToolbarButton): void => buttons.add(button);
export const listToolbarButtons = (): ToolbarButton[] => buttons.list();
