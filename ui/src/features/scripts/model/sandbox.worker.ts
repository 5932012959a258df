/// <reference lib="webworker" />
import { closeCodeFromText, removeWorkerGlobals } from '@/services/workerSandbox';
import { runScriptJob, type SandboxContext, type ScriptJob } from './scriptApi';

// The sandbox of request scripts: a worker of its own, without the page, its
// stores or the command bridge, whose network, storage and code-loading
// objects are removed before any script runs. The worker stays up between
// runs so a send does not wait for a new one; a run that overstays its time
// limit or is cancelled ends the worker and the next run starts a fresh one.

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
  'Response',
  'eval',
  'postMessage',
  'close',
  'onmessage',
];
const post = (self as unknown as Worker).postMessage.bind(self);
const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor as new (
  ...args: string[]
) => (...a: unknown[]) => Promise<unknown>;

function removeGlobals() {
  removeWorkerGlobals(BLOCKED, ['sendBeacon', 'serviceWorker', 'storage', 'locks']);
  // Nothing a script holds may build code from text: that would reach import().
  closeCodeFromText();
}

function cloneable(v: unknown): unknown {
  if (v instanceof Error) return `${v.name}: ${v.message}`;
  try {
    return structuredClone(v);
  } catch {
    try {
      return JSON.parse(JSON.stringify(v));
    } catch {
      return String(v);
    }
  }
}

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
let nextCall = 1;

interface RunMessage {
  type: 'run';
  runId: number;
  job: ScriptJob;
  context: Omit<SandboxContext, 'call'> | null;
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
  const log = (level: string, ...values: unknown[]) => post({ type: 'log', runId, level, values: values.map(cloneable) });
  const ctx: SandboxContext | null = msg.context
    ? {
        ...msg.context,
        call: (op, args) =>
          new Promise((resolve, reject) => {
            const callId = nextCall++;
            pending.set(callId, { resolve, reject });
            post({ type: 'call', runId, callId, op, args: args.map(cloneable) });
          }),
      }
    : null;
  void runScriptJob(job, log, ctx, (params, body) => new AsyncFunction(...params, body)).then((outcome) => {
    post({ type: 'done', runId, outcome: cloneable(outcome) });
  });
});

removeGlobals();
post({ type: 'ready' });
