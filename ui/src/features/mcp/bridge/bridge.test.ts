import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeMessage } from '@/platform/bridge';
import { NO_ANSWER, mcpHostId, registerTools, resetMcpBridgeForTests, serveMcpCalls, type McpCallContext } from './index';

// A stand-in for the shell's bridge: records invokes, delivers events.
function installShell() {
  const invokes: { cmd: string; args: Record<string, unknown> }[] = [];
  const subscribers = new Set<(m: BridgeMessage) => void>();
  let answered: (() => void) | null = null;
  window.__BREVANE__ = {
    shell: 'browser',
    invoke: (cmd, args = {}) => {
      invokes.push({ cmd, args });
      if (cmd === 'mcp_call_result') answered?.();
      return Promise.resolve(null);
    },
    subscribe: (fn) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
  return {
    invokes,
    send: (event: string, payload: unknown) => subscribers.forEach((fn) => fn({ event, payload })),
    nextAnswer: () => new Promise<void>((resolve) => (answered = resolve)),
    results: () => invokes.filter((i) => i.cmd === 'mcp_call_result').map((i) => i.args),
    commands: () => invokes.filter((i) => i.cmd.startsWith('mcp_') && i.cmd !== 'mcp_register_tools').map((i) => `${i.cmd} ${String(i.args.callId ?? '')}`.trim()),
  };
}

// A call as the native side sends it: named for this page unless told otherwise.
const call = (callId: string, name = 'echo', args: unknown = { x: 1 }, hostId: string | null = mcpHostId()) => ({
  callId,
  kind: 'tool',
  name,
  arguments: args,
  hostId,
});

describe('MCP bridge of the page', () => {
  let shell: ReturnType<typeof installShell>;
  beforeEach(() => {
    resetMcpBridgeForTests();
    shell = installShell();
  });
  afterEach(() => {
    delete window.__BREVANE__;
  });

  it('registers naming itself, and answers each call named for it, at once and without asking', async () => {
    await serveMcpCalls(async (c) => {
      if (c.name === 'fails') throw new Error('no such row');
      if (c.name === 'silent') return NO_ANSWER;
      if (c.name === 'nothing') return undefined;
      return { content: [{ type: 'text', text: JSON.stringify(c.arguments) }] };
    });
    await registerTools({ tools: [{ name: 'echo', inputSchema: { type: 'object' } }] });
    const hostId = mcpHostId();
    expect(shell.invokes.slice(0, 2)).toEqual([
      { cmd: 'mcp_register_tools', args: { registration: { tools: [{ name: 'echo', inputSchema: { type: 'object' } }] }, hostId } },
      // Its stores are loaded (no `loading` given): ready at once.
      { cmd: 'mcp_host_ready', args: { hostId } },
    ]);
    // Each call has an id of its own (the native side's are never reused).
    const cases: [string, unknown, Record<string, unknown>][] = [
      ['echo', { x: 1 }, { callId: 'a1', ok: true, result: { content: [{ type: 'text', text: '{"x":1}' }] } }],
      ['echo', [1, 2], { callId: 'a2', ok: true, result: { content: [{ type: 'text', text: '{}' }] } }],
      ['fails', {}, { callId: 'a3', ok: false, error: 'no such row' }],
      ['nothing', {}, { callId: 'a4', ok: true, result: null }],
    ];
    for (const [name, args, expected] of cases) {
      const answered = shell.nextAnswer();
      shell.send('mcp://call', call(String(expected.callId), name, args));
      await answered;
      expect(shell.results().at(-1)).toEqual(expected);
    }
    const before = shell.results().length;
    shell.send('mcp://call', call('b', 'silent'));
    // Calls named for another page, or for none, are neither run nor answered here.
    shell.send('mcp://call', call('elsewhere', 'fails', {}, 'another-page'));
    shell.send('mcp://call', call('nobody', 'fails', {}, null));
    const answered = shell.nextAnswer();
    shell.send('mcp://call', call('c'));
    await answered;
    expect(shell.results().slice(before).map((r) => r.callId)).toEqual(['c']);
    // Its connection to the program dropped and came back: it says it is ready again.
    shell.send('brevane://bridge-reopened', null);
    await vi.waitFor(() => expect(shell.commands().filter((c) => c === 'mcp_host_ready')).toHaveLength(2));
    // No round trip before a call: only the answers went out.
    expect(shell.commands()).toEqual(['mcp_host_ready', 'mcp_call_result a1', 'mcp_call_result a2', 'mcp_call_result a3', 'mcp_call_result a4', 'mcp_call_result c', 'mcp_host_ready']);
  });

  it('drops a call whose wait ended, before it starts and while it runs', async () => {
    const started: string[] = [];
    let release: (() => void) | null = null;
    let running: McpCallContext | null = null;
    await serveMcpCalls(async (c, ctx) => {
      if (ctx.signal.aborted) return NO_ANSWER;
      started.push(c.callId);
      running = ctx;
      await new Promise<void>((resolve) => (release = resolve));
      return { content: [] };
    });
    // The cancel arrives first: the call never starts.
    shell.send('mcp://cancel', { callId: 'early', reason: 'timeout' });
    shell.send('mcp://call', call('early'));
    // The cancel arrives while it runs: it is not answered.
    shell.send('mcp://call', call('late'));
    await vi.waitFor(() => expect(started).toEqual(['late']));
    shell.send('mcp://cancel', { callId: 'late', reason: 'cancelled' });
    expect(running!.signal.aborted).toBe(true);
    release!();
    const answered = shell.nextAnswer();
    shell.send('mcp://call', call('next'));
    await vi.waitFor(() => expect(started).toEqual(['late', 'next']));
    release!();
    await answered;
    expect(shell.results().map((r) => r.callId)).toEqual(['next']);
  });

  it('says it is ready once its stores are loaded, runs what it holds then, and tells only the begun writes', async () => {
    let loaded: () => void = () => {};
    let pending: Promise<void> | null = new Promise<void>((resolve) => (loaded = resolve));
    await serveMcpCalls(
      async (_c, ctx) => {
        ctx.started?.();
        return { content: [] };
      },
      { loading: () => pending, repeatable: (c) => c.name === 'read' },
    );
    await registerTools({});
    shell.send('mcp://call', call('write-while-loading', 'write'));
    shell.send('mcp://call', call('read-while-loading', 'read'));
    await Promise.resolve();
    expect(shell.commands()).toEqual([]);
    const answered = Promise.all([shell.nextAnswer()]);
    pending = null;
    loaded();
    await answered;
    await vi.waitFor(() => expect(shell.results()).toHaveLength(2));
    // A read begun is not told: should this page go, the next one may run it again.
    expect(shell.commands()).toEqual(['mcp_host_ready', 'mcp_call_started write-while-loading', 'mcp_call_result write-while-loading', 'mcp_call_result read-while-loading']);
  });

  it('runs a call it hears twice once, and after pagehide gives back what it has not begun', async () => {
    const ran: string[] = [];
    let finish: () => void = () => {};
    await serveMcpCalls(async (c, ctx) => {
      ran.push(c.callId);
      if (c.name === 'queued') {
        await new Promise<void>((resolve) => (finish = resolve));
        if (ctx.signal.aborted) return NO_ANSWER;
      }
      return { content: [] };
    });
    const answered = shell.nextAnswer();
    shell.send('mcp://call', call('again', 'slow'));
    shell.send('mcp://call', call('again', 'slow'));
    await answered;
    expect(ran).toEqual(['again']);
    // Held but not begun when the page goes: dropped here, for another page.
    shell.send('mcp://call', call('held', 'queued'));
    await vi.waitFor(() => expect(ran).toEqual(['again', 'held']));
    window.dispatchEvent(new Event('pagehide'));
    finish();
    shell.send('mcp://call', call('after'));
    await vi.waitFor(() => expect(shell.commands()).toContain('mcp_return_call after'));
    // (Earlier tests' pages listen for pagehide too: each releases its host.)
    expect(shell.commands()).toContain('mcp_release_host');
    expect(shell.commands().filter((c) => c !== 'mcp_release_host')).toEqual(['mcp_call_result again', 'mcp_return_call after']);
    expect(ran).toEqual(['again', 'held']);
  });
});
