import type { LucideIcon } from 'lucide-react';
import { EmptyState } from './EmptyState';

/** What a tab shows while the screen of its kind is not part of the program yet. */
export function PlaceholderPanel({ title, screen, Icon }: { tab?: unknown; title: string; screen: string; Icon: LucideIcon }) {
  return (
    <EmptyState
      icon={<Icon size={32} strokeWidth={1.5} />}
      title={title}
      description={`The ${screen} is not part of this version yet. This tab keeps its place and opens it once it is.`}
    />
  );
}
