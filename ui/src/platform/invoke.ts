import { NO_NATIVE_SIDE, getBridge } from './bridge';

/**
 * Calls a native command. Resolves with the command's answer; rejects with the
 * command's error as the native side gave it (usually a text).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(new Error(`${NO_NATIVE_SIDE} (command ${cmd})`));
  try {
    return bridge.invoke(cmd, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}
