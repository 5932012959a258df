// Runs a code tab's script in a worker of its own with a time limit; the page
// never runs the script itself.

export const SCRIPT_TIME_LIMIT_MS = 5000;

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
      resolve([`✗ Error: the script ran longer than ${limitMs / 1000} s and was stopped`]);
    }, limitMs);
    worker.onmessage = (e: MessageEvent<{ lines: string[] }>) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(Array.isArray(e.data?.lines) ? e.data.lines.map(String) : []);
    };
    worker.onerror = (e) => {
      clearTimeout(timer);
      worker.terminate();
      resolve([`✗ Error: ${e.message || 'the script could not run'}`]);
    };
    worker.postMessage({ code });
  });
}
