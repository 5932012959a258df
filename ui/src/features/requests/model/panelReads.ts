import type { RequestTab } from '@/stores/requestTabs/tab';

/** The fields an HTTP request's panel draws from itself; its editor's parts read the others on their own. */
export const REQUEST_PANEL_READS = ['id', 'kind', 'collectionId', 'meta'] as const satisfies readonly (keyof RequestTab)[];
