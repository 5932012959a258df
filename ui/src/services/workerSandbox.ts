/// <reference lib="webworker" />
// What the script workers take away before a user's script runs: network,
// storage and code-loading objects, and every way of building code from text.

/** Removes the named globals (and their prototypes' copies) and the named navigator members. */
export function removeWorkerGlobals(names: readonly string[], navigatorNames: readonly string[]): void {
  const scope = self as unknown as Record<string, unknown>;
  for (const name of names) {
    for (let o: object | null = self; o; o = Object.getPrototypeOf(o)) {
      try {
        if (Object.prototype.hasOwnProperty.call(o, name)) delete (o as Record<string, unknown>)[name];
      } catch {
        // Fall through to the shadowing below.
      }
    }
    try {
      Object.defineProperty(scope, name, { value: undefined, writable: false, configurable: false });
    } catch {
      // Already gone.
    }
  }
  const nav = (self as unknown as { navigator?: Record<string, unknown> }).navigator;
  if (!nav) return;
  for (const name of navigatorNames) {
    try {
      Object.defineProperty(nav, name, { value: undefined });
    } catch {
      // Not present.
    }
  }
}

/**
 * After the worker holds what it needs, nothing may build code from text:
 * that would reach import(). Timers then take functions only.
 */
export function closeCodeFromText(): void {
  for (const ctor of [
    Function,
    Object.getPrototypeOf(async function () {}).constructor,
    Object.getPrototypeOf(function* () {}).constructor,
    Object.getPrototypeOf(async function* () {}).constructor,
  ]) {
    try {
      Object.defineProperty(ctor.prototype, 'constructor', { value: undefined });
    } catch {
      // Nothing to close then.
    }
  }
  for (const name of ['setTimeout', 'setInterval'] as const) {
    const original = self[name].bind(self) as (...a: unknown[]) => number;
    Object.defineProperty(self, name, {
      value: (fn: unknown, ...rest: unknown[]) => (typeof fn === 'function' ? original(fn, ...rest) : 0),
    });
  }
}
