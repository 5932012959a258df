// The page's handle on the native side. Both shells expose the same object on
// `window.__BREVANE__`: the desktop shell injects it before the page runs, the
// browser shell gets it from `installBrowserBridge` at bundle start.

export interface BridgeMessage {
  event: string;
  payload: unknown;
}

export interface BrevaneBridge {
  shell: 'desktop' | 'browser';
  secret?: string;
  invoke(cmd: string, args?: Record<string, unknown>, options?: CallOptions): Promise<unknown>;
  subscribe(fn: (msg: BridgeMessage) => void): () => void;
  dispatch?(msg: BridgeMessage): void;
  /**
   * Where a long text of an earlier answer can be read again (the browser
   * shell keeps them), so a worker can read it itself instead of being sent
   * a copy; null when the shell does not hold it.
   */
  keptTextSource?(text: string): KeptTextSource | null;
}

export interface CallOptions {
  /**
   * Sent while the page goes (its `pagehide`): it must leave before the page does, and the
   * page will read no answer. The browser shell then sends it whatever else is under way.
   */
  leaving?: boolean;
}

export interface KeptTextSource {
  url: string;
  headers: Record<string, string>;
}

declare global {
  interface Window {
    __BREVANE__?: BrevaneBridge;
  }
}

/** The bridge when the page runs inside the program, else null. */
export function getBridge(win: Window = window): BrevaneBridge | null {
  try {
    const bridge = win.__BREVANE__;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  } catch {
    return null;
  }
}

/** A refusal by the program's bridge itself (not an answer of the command, nor of a server a command talked to). */
export class BridgeError extends Error {
  override name = 'BridgeError';
}

export const NO_NATIVE_SIDE =
  'Brevane native side not available: this page is not running inside the Brevane program';
