import { listen, type UnlistenFn } from './events';
import { invoke } from './invoke';

/** Calls the handler with the list of links every time the program is opened with some. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<unknown>('deep-link://new-url', (e) => {
    const urls = Array.isArray(e.payload) ? e.payload.filter((u): u is string => typeof u === 'string') : [];
    handler(urls);
  });
}

/** The links the program was launched with, or null. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current', {});
}
