/// <reference lib="webworker" />
import { closeCodeFromText, removeWorkerGlobals } from '@/services/workerSandbox';
import { runScriptText, usesDynamicImport } from './scriptConsole';

// Runs a code tab's script apart from the page: the worker has no bridge
// object, no session storage with the launch secret, and its network,
// storage and code-loading objects are removed before any script runs.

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
// The script's own function is built first; code from text closes after that
// (runScriptText calls closeCodeFromText), past the import() check below.
removeWorkerGlobals(BLOCKED, ['sendBeacon', 'serviceWorker', 'storage']);

self.onmessage = (e: MessageEvent<{ code: string }>) => {
  const code = String(e.data?.code ?? '');
  const lines = usesDynamicImport(code)
    ? ['✗ Error: import() is not available in scripts']
    : runScriptText(code, closeCodeFromText);
  (self as unknown as Worker).postMessage({ lines });
};
