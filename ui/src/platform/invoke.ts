import { NO_NATIVE_SIDE, getBridge } from './bridge';
import type { CommandAnswers, CommandArgs, CommandName } from './commands.gen';

type CommandWatcher = (cmd: string) => void;
const watchers = new Set<CommandWatcher>();

/** Hears the name of every command that succeeded, after its answer came; gives the way to stop. */
export function watchCommands(watch: CommandWatcher): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

/** A command of the shells' own plug-ins, which the catalogue does not describe. */
export type PluginCommand = `plugin:${string}`;

// A command whose arguments may all be left out may be called without them.
type ArgsOf<K extends CommandName> = Record<string, never> extends CommandArgs[K] ? [args?: CommandArgs[K]] : [args: CommandArgs[K]];

/**
 * Calls a native command, its arguments and answer typed by its name from the
 * catalogue (commands.gen.ts). Resolves with the command's answer; rejects
 * with the command's error as the native side gave it (usually a text).
 */
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsOf<K>): Promise<CommandAnswers[K]>;
export function invoke<T = unknown>(cmd: PluginCommand, args?: Record<string, unknown>): Promise<T>;
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(new Error(`${NO_NATIVE_SIDE} (command ${cmd})`));
  try {
    const answer = bridge.invoke(cmd, args);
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
