import type { Registration as McpRegistration } from '@/platform/commands.gen';
import { listen, type UnlistenFn } from '@/platform/events';
import { BRIDGE_REOPENED_EVENT } from '@/platform/browserShell';
import { mcpBridgeApi, type CallOutcome } from '../api';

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
 * Every open page hears each call, and the call names the one page that
 * carries it out ("hostId"): the native side chooses it (a page whose stores
 * are loaded before one still loading them) and that page holds the call as
 * it hears it, without asking. A page that cannot carry out a call named for
 * it gives it back (`mcp_return_call`) and the native side offers it to
 * another page. A page tells the native side when it begins a call that
 * changes something (`mcp_call_started`): from then on, should the page go
 * away, the call is answered that the work may or may not have been done;
 * before that, and for a call that changes nothing (`repeatable`), the call
 * goes to the next page.
 */

export type McpCallKind = 'tool' | 'listResources' | 'readResource' | 'listPrompts' | 'getPrompt';

/** One forwarded call, as the native side sends it (and, in the event, "hostId": the page that carries it out). */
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
// carries it out. This page's name, for its lifetime.
const hostId = crypto.randomUUID();
export const mcpHostId = () => hostId;

/**
 * Replaces the native side's registration with this one and offers this page
 * to carry out calls; once its stores are loaded (`loading` of
 * `serveMcpCalls`), the page says it is ready, and is chosen before pages
 * still loading theirs.
 */
export async function registerTools(registration: McpRegistration): Promise<void> {
  await mcpBridgeApi.registerTools(registration, hostId);
  announceReady();
}

// Once the stores are loaded. Said again when the page's connection to the
// program came back: the program released the page when it dropped.
function announceReady(): void {
  const ready = () => void mcpBridgeApi.hostReady(hostId).catch(() => {});
  const pending = loading?.();
  if (pending) void pending.then(ready, ready);
  else ready();
}

/**
 * The id of one piece of a call's outgoing work (a request it sends, a query
 * it runs): the program stops the work under the call's ids itself when the
 * page that carries the call out goes away.
 */
export const mcpWorkId = (callId: string) => `mcp-call:${callId}:${crypto.randomUUID()}`;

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
  /** The native side was told the call began: it stays this page's. */
  told: boolean;
}

const live = new Map<string, Live>();
// Cancels that came before their call (the two events travel apart).
const cancelledEarly = new Set<string>();
let handler: McpCallHandler | null = null;
let repeatable: ((call: McpBridgeCall) => boolean) | null = null;
// After pagehide: the native side hands this page's calls to another page.
let released = false;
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


async function answer(callId: string, outcome: CallOutcome) {
  try {
    await mcpBridgeApi.answerCall(callId, outcome);
  } catch (error) {
    console.error('Failed to report MCP call result:', error);
  }
}

async function run(current: McpCallHandler, call: McpBridgeCall, context: McpCallContext): Promise<CallOutcome | null> {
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
  const entry: Live = { controller, told: false };
  live.set(call.callId, entry);
  const context: McpCallContext = { callId: call.callId, signal: controller.signal };
  try {
    if (controller.signal.aborted) return;
    // Named while its stores load (no loaded page was there): the page
    // carries the call out once they are, or says it is still starting.
    const pending = loading?.();
    if (pending) await storesOrAbort(pending, controller.signal);
    if (controller.signal.aborted || released) return;
    const current = handler;
    if (!current) {
      void mcpBridgeApi.returnCall(call.callId, hostId).catch(() => {});
      return;
    }
    context.started = () => {
      // A call that changes nothing may run again on the next page.
      if (entry.told || repeatable?.(call)) return;
      entry.told = true;
      void mcpBridgeApi.callStarted(call.callId, hostId).catch(() => {});
    };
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
 * `options.repeatable` names the calls that change nothing, which the next
 * page may carry out again should this one go away while it runs them;
 * `options.loading` gives, while the page's stores are still loading, a
 * promise of their load.
 */
export function serveMcpCalls(
  callHandler: McpCallHandler,
  options: { repeatable?: (call: McpBridgeCall) => boolean; loading?: () => Promise<void> | null } = {},
): Promise<UnlistenFn> {
  handler = callHandler;
  repeatable = options.repeatable ?? null;
  loading = options.loading ?? null;
  subscription ??= (async () => {
    const offReopened = await listen(BRIDGE_REOPENED_EVENT, () => {
      if (!released) announceReady();
    });
    const offCancel = await listen<{ callId?: unknown }>(MCP_CANCEL_EVENT, (e) => {
      if (typeof e.payload?.callId === 'string') cancel(e.payload.callId);
    });
    const offCall = await listen<McpBridgeCall & { hostId?: unknown }>(MCP_CALL_EVENT, (e) => {
      const p = e.payload;
      if (!p || typeof p.callId !== 'string') return;
      // Another page's call; or this page's, heard again.
      if (p.hostId !== hostId || live.has(p.callId)) return;
      if (released) {
        void mcpBridgeApi.returnCall(p.callId, hostId).catch(() => {});
        return;
      }
      const args = p.arguments && typeof p.arguments === 'object' && !Array.isArray(p.arguments) ? p.arguments : {};
      void receive({ callId: p.callId, kind: p.kind, name: String(p.name ?? ''), arguments: args });
    });
    // Closing or leaving the page hands later calls to another page at once.
    const release = () => {
      released = true;
      // What has not begun goes to another page: it must not begin here too.
      for (const { controller, told } of live.values()) if (!told) controller.abort();
      void mcpBridgeApi.releaseHost(hostId).catch(() => {});
    };
    window.addEventListener('pagehide', release);
    return () => {
      window.removeEventListener('pagehide', release);
      offReopened();
      offCancel();
      offCall();
    };
  })();
  return subscription;
}

/** For tests: forget the handler, the subscription and every live call. */
export function resetMcpBridgeForTests(): void {
  handler = null;
  repeatable = null;
  loading = null;
  subscription = null;
  released = false;
  live.clear();
  cancelledEarly.clear();
}
