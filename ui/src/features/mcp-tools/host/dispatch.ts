import { redactSecrets } from '@/services/redact';
import { NO_ANSWER, useMcpActivityStore, type CallOutcome, type McpBridgeCall as BridgeCall } from '@/features/mcp';
import { mcpToolsApi } from '../api';
import { failed, forbidden, invalidArgs, messageOf, notFound } from './errors';
import { announceWrite, othersWritesLoaded } from './follow';
import { runExclusive } from './queue';
import { findPrompt, findResource, findTool, listPrompts, listResources } from './registry';
import { answerMasker } from './secrets';
import { validateArguments } from './validate';
import type { ToolResult } from './result';

// One forwarded call from the endpoint: run it against the app's stores and
// answer it, unless the account changed meanwhile (the answer would then
// describe another account's data).

export const DELETES_DISABLED = 'Deletes are disabled. Enable "Allow deletes" in Brevane\'s MCP settings to use this tool.';
const SUMMARY_LIMIT = 500;

let generation = 0;
export const bridgeGeneration = () => generation;
/** The first step of an account switch: calls begun before it get no answer. */
export function advanceBridgeGeneration(): void {
  generation++;
}

// The native side stops waiting after the tool's limit; a queued call that
// would only start after that is dropped rather than carried out unseen.
const DEFAULT_WAIT_MS = 60_000;
const MAX_WAIT_MS = 600_000;
export const waitLimitMs = (timeoutMs: number | undefined) => Math.min(typeof timeoutMs === 'number' ? timeoutMs : DEFAULT_WAIT_MS, MAX_WAIT_MS);
export const CALL_ENDED = 'The call ended (timed out or cancelled) before Brevane started it; nothing was done.';

export async function readAllowDeletes(): Promise<boolean> {
  try {
    const status = await mcpToolsApi.status();
    return status?.allowDeletes === true;
  } catch {
    return false;
  }
}

export async function runTool(name: string, args: unknown, callId: string, signal?: AbortSignal, started?: () => void): Promise<ToolResult> {
  const tool = findTool(name);
  if (!tool) throw notFound(`Unknown tool: ${name}`);
  const problem = validateArguments(tool.inputSchema, args);
  if (problem) throw invalidArgs(problem);
  if (tool.requiresDeletes && !(await readAllowDeletes())) throw forbidden(DELETES_DISABLED);
  const input = (args && typeof args === 'object' && !Array.isArray(args) ? args : {}) as Record<string, unknown>;
  const deadline = Date.now() + waitLimitMs(tool.timeoutMs);
  const run = async () => {
    // Another page's write is taken in before this call reads or writes.
    const loading = othersWritesLoaded();
    if (loading) await loading;
    if (signal?.aborted || Date.now() >= deadline) throw failed(CALL_ENDED);
    started?.();
    try {
      return answerMasker().deep(await tool.handler(input, { callId, signal }));
    } finally {
      if (!tool.readOnly) announceWrite();
    }
  };
  return tool.concurrency === 'shared' ? run() : runExclusive(run, signal);
}

function summary(args: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(args) ?? String(args);
  } catch {
    text = String(args);
  }
  text = redactSecrets(text);
  return text.length > SUMMARY_LIMIT ? `${text.slice(0, SUMMARY_LIMIT)}...` : text;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

async function answerFor(call: BridgeCall, signal?: AbortSignal, started?: () => void): Promise<unknown> {
  switch (call.kind) {
    case 'tool':
      return runTool(call.name, call.arguments, call.callId, signal, started);
    case 'listResources':
      return { resources: listResources().map((r) => ({ uri: r.uri, name: r.name, description: r.description, mimeType: r.mimeType })) };
    case 'readResource': {
      const uri = isObject(call.arguments) && 'uri' in call.arguments ? String(call.arguments.uri) : call.name;
      const resource = findResource(uri);
      if (!resource) throw notFound(`Unknown resource: ${uri}`);
      return answerMasker().deep(await resource.read(uri));
    }
    case 'listPrompts':
      return { prompts: listPrompts().map((p) => ({ name: p.name, description: p.description, arguments: p.arguments })) };
    case 'getPrompt': {
      const prompt = findPrompt(call.name);
      if (!prompt) throw notFound(`Unknown prompt: ${call.name}`);
      return answerMasker().deep(await prompt.get(isObject(call.arguments) ? call.arguments : {}));
    }
    default:
      throw invalidArgs(`Unknown bridge call kind: ${call.kind}`);
  }
}

/**
 * Carries out one call and records it; the outcome is what the endpoint is
 * answered with. `signal` is aborted once the endpoint stopped waiting.
 */
export async function carryOut(call: BridgeCall, signal?: AbortSignal, begins?: () => void): Promise<CallOutcome> {
  const started = Date.now();
  let outcome: CallOutcome;
  try {
    outcome = { ok: true, result: await answerFor(call, signal, begins) };
  } catch (err) {
    outcome = { ok: false, error: messageOf(err) };
  }
  if (call.kind === 'tool') {
    const entry = {
      id: crypto.randomUUID(),
      at: started,
      tool: call.name,
      argsSummary: summary(call.arguments),
      ok: outcome.ok,
      ...(outcome.ok ? {} : { error: outcome.error }),
      durationMs: Date.now() - started,
    };
    useMcpActivityStore.getState().push(entry);
  }
  return outcome;
}

/**
 * The calls that only read the program's own state: one begun on a page that
 * went away may be carried out again on the next page, and only one answer
 * is taken.
 */
export function changesNothing(call: BridgeCall): boolean {
  if (call.kind !== 'tool') return false;
  const tool = findTool(call.name);
  return tool?.readOnly === true && tool.reachesOut !== true;
}

/** The handler the bridge hands each call: no answer for a call begun before an account switch. */
export async function handleBridgeCall(call: BridgeCall, ctx: { signal: AbortSignal; started?: () => void }): Promise<unknown> {
  const mine = generation;
  const outcome = await carryOut(call, ctx.signal, ctx.started);
  if (mine !== generation) return NO_ANSWER;
  if (!outcome.ok) throw new Error(outcome.error);
  return outcome.result;
}

