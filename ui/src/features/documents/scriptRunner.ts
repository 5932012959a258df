// Runs a code tab's script in a worker of its own with a time limit; the page
// never runs the script itself. The worker's script engine keeps the limit;
// should the worker stop answering, the page ends it a little later.

export const SCRIPT_TIME_LIMIT_MS = 5000;
const WORKER_GRACE_MS = 2000;
const timedOut = (limitMs: number) => `✗ Error: the script ran longer than ${limitMs / 1000} s and was stopped`;

export function runScript(code: string, limitMs = SCRIPT_TIME_LIMIT_MS): Promise<string[]> {
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./model/scriptWorker.ts', import.meta.url), { type: 'module' });
    } catch (err) {
      resolve([`✗ Error: the script could not be started: ${String(err)}`]);
      return;
    }
    const timer = setTimeout(() => {
      worker.terminate();
      resolve([timedOut(limitMs)]);
    }, limitMs + WORKER_GRACE_MS);
    worker.onmessage = (e: MessageEvent<{ lines: string[]; timedOut?: boolean }>) => {
      clearTimeout(timer);
      worker.terminate();
      const lines = Array.isArray(e.data?.lines) ? e.data.lines.map(String) : [];
      resolve(e.data?.timedOut ? [...lines, timedOut(limitMs)] : lines);
    };
    worker.onerror = (e) => {
      clearTimeout(timer);
      worker.terminate();
      resolve([`✗ Error: ${e.message || 'the script could not run'}`]);
    };
    worker.postMessage({ code, limitMs });
  });
}
