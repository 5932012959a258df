import type { RequestTab } from '@/stores/requestTabs/model';

/** A console's key: its saved id once saved, the tab's own id before. */
export function consoleKeyOf(tab: Pick<RequestTab, 'id' | 'meta'>): string {
  const id = tab.meta?.consoleId;
  return typeof id === 'string' && id ? id : tab.id;
}
