import { NO_NATIVE_SIDE, getBridge } from './bridge';

type CommandWatcher = (cmd: string) => void;
const watchers = new Set<CommandWatcher>();

/** Hears the name of every command that succeeded, after its answer came; gives the way to stop. */
export function watchCommands(watch: CommandWatcher): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

/**
 * Calls a native command. Resolves with the command's answer; rejects with the
 * command's error as the native side gave it (usually a text).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(new Error(`${NO_NATIVE_SIDE} (command ${cmd})`));
  try {
    const answer = bridge.invoke(cmd, args) as Promise<T>;
    if (!watchers.size) return answer;
    return answer.then((value) => {
      // A watcher's fault is its own: the caller still gets its answer.
      for (const watch of watchers) {
        try {
          watch(cmd);
        } catch (err) {
          console.warn('A command watcher failed:', err);
        }
      }
      return value;
    });
  } catch (err) {
    return Promise.reject(err);
  }
}
