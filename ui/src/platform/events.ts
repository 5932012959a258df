import { getBridge } from './bridge';

export interface AppEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * Listens to one named event of the native side. Outside the program nothing
 * ever arrives, so the listener is accepted and stays silent.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (e: AppEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = getBridge();
  if (!bridge) return () => {};
  return bridge.subscribe((msg) => {
    if (msg.event === event) handler({ event: msg.event, payload: msg.payload as T });
  });
}
