// Test helper: a tab kind of a test's own, drawn by the panel it brings.
import type { ComponentType } from 'react';
import { FileText } from 'lucide-react';
import { registerTabKind, type TabPanelProps } from '@/stores/tabKinds/registry';

export function registerTestKind(kind: string, Panel: ComponentType<TabPanelProps>): void {
  registerTabKind({
    kind,
    label: kind,
    shortLabel: kind,
    defaultName: kind,
    Icon: FileText,
    layout: 'full',
    canSend: false,
    supportsUrlInput: false,
    supportsRequestEditor: false,
    savable: false,
    Panel,
  });
}
