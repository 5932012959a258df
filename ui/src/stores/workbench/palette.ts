import type { LucideIcon } from 'lucide-react';
import { orderedList } from './orderedList';

// Command palette entries that areas bring; the palette places them among
// its own by `order`.

export interface PaletteCommand {
  id: string;
  label: string;
  Icon: LucideIcon;
  order: number;
  shortcut?: string;
  run: () => void;
}

const commands = orderedList<PaletteCommand>((c) => c.order);

export const registerPaletteCommand = (command: PaletteCommand): void => commands.add(command);
export const listPaletteCommands = (): PaletteCommand[] => commands.list();
