/// <reference lib="webworker" />
import { runScriptText, usesDynamicImport } from './scriptConsole';

// Runs a code tab's script apart from the page: the worker has no bridge
// object, no session storage with the launch secret, and its network,
// storage and code-loading objects are removed before any script runs.

const scope = self as unknown as Record<string, unknown>;
const BLOCKED = [
  'fetch',
  'XMLHttpRequest',
  'WebSocket',
  'WebTransport',
  'EventSource',
  'importScripts',
  'Worker',
  'SharedWorker',
  'BroadcastChannel',
  'indexedDB',
  'caches',
  'Request',
  'eval',
];
for (const name of BLOCKED) {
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
const navigatorObj = (self as unknown as { navigator?: Record<string, unknown> }).navigator;
if (navigatorObj) {
  for (const name of ['sendBeacon', 'serviceWorker', 'storage']) {
    try {
      Object.defineProperty(navigatorObj, name, { value: undefined });
    } catch {
      // Not present.
    }
  }
}

// Once the script's own function exists, nothing may build code from text:
// that would reach import() past the check below.
function closeCodeFromText() {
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

self.onmessage = (e: MessageEvent<{ code: string }>) => {
  const code = String(e.data?.code ?? '');
  const lines = usesDynamicImport(code)
    ? ['✗ Error: import() is not available in scripts']
    : runScriptText(code, closeCodeFromText);
  (self as unknown as Worker).postMessage({ lines });
};
