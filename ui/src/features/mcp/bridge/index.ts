import { invoke } from '@/platform/invoke';
import type { Registration as McpRegistration } from '@/platform/commands.gen';
import { listen, type UnlistenFn } from '@/platform/events';

/**
 * The page's end of the MCP bridge.
 *
 * The native endpoint answers an assistant's list requests from the
 * registration the page sends once per load (`registerTools`), and forwards
 * every tool call, resource read and prompt request to the page as the event
 * "mcp://call". `serveMcpCalls` receives those calls, hands each to the
 * handler the tool host plugs in, and answers with `mcp_call_result`.
 *
 * The native side waits for each answer only so long (the tool's
 * `timeoutMs`, else 60 s; 15 s for resources and prompts). When that wait
 * ends, or the assistant cancels the request, it sends "mcp://cancel"
 * {callId, reason}: the call's `signal` is then aborted and no answer is sent
 * for it. A handler that queues its work checks `signal.aborted` before it
 * starts, so a call nobody waits for any more is never carried out.
 *
 * Every open page hears each call and claims it before it starts it; only one
 * claim is granted. A call that changes nothing (`startsEarly`) is carried out
 * at once instead and claimed with its answer (`mcp_claim_and_answer`): that
 * saves the claim's round trip, and a page whose answer is not taken claims
 * it as usual and answers only when its claim is granted.
 */

export type McpCallKind = 'tool' | 'listResources' | 'readResource' | 'listPrompts' | 'getPrompt';

/** One forwarded call, as the native side sends it. */
export interface McpBridgeCall {
  callId: string;
  kind: McpCallKind;
  /** The tool's name, the requested resource URI, or the prompt's name. */
  name: string;
  /** Always an object: the tool's or prompt's arguments; for "readResource" {uri, ...template variables}. */
  arguments: Record<string, unknown>;
}

export interface McpCallContext {
  callId: string;
  /** Aborted when the native side stopped waiting (time-out or the assistant's cancel). */
  signal: AbortSignal;
  /**
   * For a call begun before its claim: settles true once this page's answer
   * was taken, false when another page carries the call out.
   */
  taken?: Promise<boolean>;
  /**
   * Called by the handler as the work begins (a queued call: when it leaves
   * the queue). Until then the call is handed to another page if this one
   * goes away; after it, the call is answered that the work may or may not
   * have been done.
   */
  started?: () => void;
}

/** What a handler gives to leave a call unanswered (e.g. begun before an account switch). */
export const NO_ANSWER: unique symbol = Symbol('mcp-no-answer');

/**
 * Carries out one call. Resolves with the answer (for "tool": {content,
 * structuredContent?, isError?}; "readResource": {contents}; "getPrompt":
 * {description?, messages}), or NO_ANSWER; rejects with the failure, whose
 * message reaches the assistant.
 */
export type McpCallHandler = (call: McpBridgeCall, context: McpCallContext) => Promise<unknown>;

// What the page serves, in the order assistants see it, as the catalogue
// describes it (src/commands/commands.txt): a tool's inputSchema is a JSON
// Schema object of type "object"; its timeoutMs is how long the native side
// waits for its answer (capped at 600000).
export type { McpRegistration };
export type {
  ToolSpec as McpToolSpec,
  ResourceSpec as McpResourceSpec,
  ResourceTemplateSpec as McpResourceTemplateSpec,
  PromptArgSpec as McpPromptArgSpec,
  PromptSpec as McpPromptSpec,
} from '@/platform/commands.gen';

export const MCP_CALL_EVENT = 'mcp://call';
export const MCP_CANCEL_EVENT = 'mcp://cancel';

// Every open page hears each call; only the one the native side names
// carries it out. This page asks before it starts a call, under an id of its
// own for its lifetime.
const hostId = crypto.randomUUID();
export const mcpHostId = () => hostId;

/**
 * Replaces the native side's registration with this one. It names no host:
 * a page registers as it loads, before its stores are, and the calls go to
 * the first page that claims one, which is a page ready to serve it.
 */
export async function registerTools(registration: McpRegistration): Promise<void> {
  await invoke('mcp_register_tools', { registration });
}

/**
 * The id of one piece of a call's outgoing work (a request it sends, a query
 * it runs): the program stops the work under the call's ids itself when the
 * page that carries the call out goes away.
 */
export const mcpWorkId = (callId: string) => `mcp-call:${callId}:${crypto.randomUUID()}`;

async function claim(callId: string): Promise<boolean> {
  try {
    return (await invoke('mcp_claim_call', { callId, hostId })) === true;
  } catch {
    // Not knowing means not starting: a second run is worse than a time-out.
    return false;
  }
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return String(error);
  } catch {
    return 'tool call failed';
  }
}

interface Live {
  controller: AbortController;
}

const live = new Map<string, Live>();
// Cancels that came before their call (the two events travel apart).
const cancelledEarly = new Set<string>();
// The calls this page has heard: the native side sends a call again when a
// page loads while it waits, and a page that heard it already lets it be.
const heard = new Set<string>();
const HEARD_KEPT = 1000;
let handler: McpCallHandler | null = null;
let startsEarly: ((call: McpBridgeCall) => boolean) | null = null;
let loading: (() => Promise<void> | null) | null = null;
// How long a call waits for this page's stores before the page answers it
// all the same (with "still starting up"), when no ready page took it meanwhile.
const LOAD_WAIT_MS = 5_000;

function storesOrAbort(pending: Promise<void>, signal: AbortSignal): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(done, LOAD_WAIT_MS);
    signal.addEventListener('abort', done, { once: true });
    void pending.then(done, done);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
  });
}
let subscription: Promise<UnlistenFn> | null = null;

type Outcome = { ok: true; result: unknown } | { ok: false; error: string };

async function answer(callId: string, outcome: Outcome) {
  try {
    await invoke('mcp_call_result', { callId, ...outcome });
  } catch (error) {
    console.error('Failed to report MCP call result:', error);
  }
}

// The claim and the answer in one; false when the native side did not take it.
async function claimAndAnswer(callId: string, outcome: Outcome): Promise<boolean> {
  try {
    return (await invoke('mcp_claim_and_answer', { callId, hostId, ...outcome })) === true;
  } catch {
    return false;
  }
}

async function run(current: McpCallHandler, call: McpBridgeCall, context: McpCallContext): Promise<Outcome | null> {
  try {
    const result = await current(call, context);
    return result === NO_ANSWER ? null : { ok: true, result: result ?? null };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

async function receive(call: McpBridgeCall): Promise<void> {
  const controller = new AbortController();
  if (cancelledEarly.delete(call.callId)) controller.abort();
  live.set(call.callId, { controller });
  const context: McpCallContext = { callId: call.callId, signal: controller.signal };
  try {
    if (controller.signal.aborted) return;
    // A page whose stores are still loading (just opened or reloaded) lets a
    // ready page take the call: it claims only once loaded.
    const pending = loading?.();
    if (pending) await storesOrAbort(pending, controller.signal);
    if (controller.signal.aborted) return;
    const current = handler;
    if (current && startsEarly?.(call)) {
      let settle: (taken: boolean) => void = () => {};
      context.taken = new Promise<boolean>((resolve) => (settle = resolve));
      let taken = false;
      try {
        const outcome = await run(current, call, context);
        if (!outcome || controller.signal.aborted) return;
        taken = await claimAndAnswer(call.callId, outcome);
        // Not taken: the call may still come to this page through its claim.
        if (!taken && (await claim(call.callId)) && !controller.signal.aborted) {
          await answer(call.callId, outcome);
          taken = true;
        }
      } finally {
        settle(taken);
      }
      return;
    }
    if (!(await claim(call.callId))) {
      // Another page carries it out; should that page go away before it
      // begins, the call comes again and this page may claim it then.
      heard.delete(call.callId);
      return;
    }
    if (controller.signal.aborted) return;
    let told = false;
    context.started = () => {
      if (told) return;
      told = true;
      void invoke('mcp_call_started', { callId: call.callId, hostId }).catch(() => {});
    };
    if (!current) {
      await answer(call.callId, { ok: false, error: 'Brevane UI is not ready yet. Retry in a moment.' });
      return;
    }
    const outcome = await run(current, call, context);
    // Nobody waits for an answer to a cancelled call.
    if (outcome && !controller.signal.aborted) await answer(call.callId, outcome);
  } finally {
    live.delete(call.callId);
  }
}

function cancel(callId: string): void {
  const entry = live.get(callId);
  if (entry) entry.controller.abort();
  else {
    cancelledEarly.add(callId);
    // Bounded: an id whose call never arrives must not stay for ever.
    if (cancelledEarly.size > 1000) cancelledEarly.delete(cancelledEarly.values().next().value as string);
  }
}

/**
 * Starts serving forwarded calls with `callHandler` (a later call replaces
 * the handler; the subscription is made once and kept for the page's life).
 * `options.startsEarly` names the calls that change nothing, which begin
 * before their claim; `options.loading` gives, while the page's stores are
 * still loading, a promise of their load.
 */
export function serveMcpCalls(
  callHandler: McpCallHandler,
  options: { startsEarly?: (call: McpBridgeCall) => boolean; loading?: () => Promise<void> | null } = {},
): Promise<UnlistenFn> {
  handler = callHandler;
  startsEarly = options.startsEarly ?? null;
  loading = options.loading ?? null;
  subscription ??= (async () => {
    const offCancel = await listen<{ callId?: unknown }>(MCP_CANCEL_EVENT, (e) => {
      if (typeof e.payload?.callId === 'string') cancel(e.payload.callId);
    });
    const offCall = await listen<McpBridgeCall>(MCP_CALL_EVENT, (e) => {
      const p = e.payload;
      if (!p || typeof p.callId !== 'string') return;
      if (heard.has(p.callId) || live.has(p.callId)) return;
      heard.add(p.callId);
      // Bounded: the oldest ids go first, long after their calls ended.
      if (heard.size > HEARD_KEPT) heard.delete(heard.values().next().value as string);
      const args = p.arguments && typeof p.arguments === 'object' && !Array.isArray(p.arguments) ? p.arguments : {};
      void receive({ callId: p.callId, kind: p.kind, name: String(p.name ?? ''), arguments: args });
    });
    // Closing or leaving the page hands later calls to another page at once.
    const release = () => void invoke('mcp_release_host', { hostId }).catch(() => {});
    window.addEventListener('pagehide', release);
    return () => {
      window.removeEventListener('pagehide', release);
      offCancel();
      offCall();
    };
  })();
  return subscription;
}

/** For tests: forget the handler, the subscription and every live call. */
export function resetMcpBridgeForTests(): void {
  handler = null;
  startsEarly = null;
  loading = null;
  subscription = null;
  live.clear();
  cancelledEarly.clear();
  heard.clear();
}
