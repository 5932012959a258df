/// <reference lib="webworker" />
import { runScriptJob } from './runScript';
import type { SandboxContext, ScriptJob } from './scriptApi';

// The worker that request scripts run in, off the page's thread. Scripts never
// run as this worker's own code: each run gets a fresh runtime of the script
// engine, which has no web objects at all, so nothing of this worker (its
// message port, its network objects) is within a script's reach, and nothing a
// run leaves behind reaches the next. The worker stays up between runs so a
// send does not wait for the engine to load again.

const post = (msg: unknown) => (self as unknown as Worker).postMessage(msg);

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
let nextCall = 1;

interface RunMessage {
  type: 'run';
  runId: number;
  job: ScriptJob;
  context: Omit<SandboxContext, 'call'> | null;
  timeLimitMs: number;
}
interface ReplyMessage {
  type: 'reply';
  callId: number;
  ok: boolean;
  value: unknown;
}

self.addEventListener('message', (e: MessageEvent<RunMessage | ReplyMessage>) => {
  const msg = e.data;
  if (msg.type === 'reply') {
    const p = pending.get(msg.callId);
    pending.delete(msg.callId);
    if (p) (msg.ok ? p.resolve : p.reject)(msg.ok ? msg.value : new Error(String(msg.value)));
    return;
  }
  if (msg.type !== 'run') return;
  const { runId, job } = msg;
  const log = (level: string, ...values: unknown[]) => post({ type: 'log', runId, level, values });
  const ctx: SandboxContext | null = msg.context
    ? {
        ...msg.context,
        call: (op, args) =>
          new Promise((resolve, reject) => {
            const callId = nextCall++;
            pending.set(callId, { resolve, reject });
            post({ type: 'call', runId, callId, op, args });
          }),
      }
    : null;
  void runScriptJob(job, log, ctx, { timeLimitMs: msg.timeLimitMs }).then((outcome) => post({ type: 'done', runId, outcome }));
});
