import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeMessage } from '@/platform/bridge';
import { NO_ANSWER, mcpHostId, registerTools, resetMcpBridgeForTests, serveMcpCalls, type McpCallContext } from './index';

// A stand-in for the shell's bridge: records invokes, delivers events.
function installShell() {
  const invokes: { cmd: string; args: Record<string, unknown> }[] = [];
  const subscribers = new Set<(m: BridgeMessage) => void>();
  let answered: (() => void) | null = null;
  // Calls the native side gives to another page.
  const othersCalls = new Set<string>();
  // Calls whose answer-with-claim is refused though their claim is granted
  // (another page asked first while no page owned the calls).
  const claimedFirst = new Set<string>();
  window.__BREVANE__ = {
    shell: 'browser',
    invoke: (cmd, args = {}) => {
      invokes.push({ cmd, args });
      if (cmd === 'mcp_call_result') answered?.();
      if (cmd === 'mcp_claim_call') return Promise.resolve(!othersCalls.has(String(args.callId)));
      if (cmd === 'mcp_claim_and_answer') {
        const taken = !othersCalls.has(String(args.callId)) && !claimedFirst.has(String(args.callId));
        if (taken) answered?.();
        return Promise.resolve(taken);
      }
      return Promise.resolve(null);
    },
    subscribe: (fn) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
  return {
    invokes,
    othersCalls,
    claimedFirst,
    send: (event: string, payload: unknown) => subscribers.forEach((fn) => fn({ event, payload })),
    nextAnswer: () => new Promise<void>((resolve) => (answered = resolve)),
    results: () => invokes.filter((i) => i.cmd === 'mcp_call_result').map((i) => i.args),
    commands: () => invokes.filter((i) => i.cmd.startsWith('mcp_') && i.cmd !== 'mcp_register_tools').map((i) => `${i.cmd} ${String(i.args.callId)}`),
  };
}

const call = (callId: string, name = 'echo', args: unknown = { x: 1 }) => ({
  callId,
  kind: 'tool',
  name,
  arguments: args,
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

  it('registers and answers each call with its outcome', async () => {
    await registerTools({ tools: [{ name: 'echo', inputSchema: { type: 'object' } }] });
    // It names no host: the calls go to the first page that claims one, a page ready to serve.
    expect(shell.invokes[0]).toEqual({ cmd: 'mcp_register_tools', args: { registration: { tools: [{ name: 'echo', inputSchema: { type: 'object' } }] } } });
    const hostId = mcpHostId();
    await serveMcpCalls(async (c) => {
      if (c.name === 'fails') throw new Error('no such row');
      if (c.name === 'silent') return NO_ANSWER;
      if (c.name === 'nothing') return undefined;
      return { content: [{ type: 'text', text: JSON.stringify(c.arguments) }] };
    });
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
    // A call the native side gave to another page is neither run nor answered.
    shell.othersCalls.add('elsewhere');
    shell.send('mcp://call', call('elsewhere', 'fails'));
    const answered = shell.nextAnswer();
    shell.send('mcp://call', call('c'));
    await answered;
    expect(shell.results().slice(before).map((r) => r.callId)).toEqual(['c']);
    const claims = shell.invokes.filter((i) => i.cmd === 'mcp_claim_call').map((i) => i.args);
    expect(claims.map((c) => c.callId)).toEqual(['a1', 'a2', 'a3', 'a4', 'b', 'elsewhere', 'c']);
    expect(new Set(claims.map((c) => c.hostId))).toEqual(new Set([hostId]));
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

  it('carries out a call that changes nothing before its claim, and answers it only where it is taken', async () => {
    const ran: string[] = [];
    const taken: Record<string, boolean> = {};
    await serveMcpCalls(
      async (c, ctx) => {
        ran.push(c.callId);
        void ctx.taken?.then((t) => (taken[c.callId] = t));
        return { content: [{ type: 'text', text: c.name }] };
      },
      { startsEarly: (c) => c.name === 'read' },
    );
    // Taken with its answer: no claim of its own.
    let answered = shell.nextAnswer();
    shell.send('mcp://call', call('mine', 'read'));
    await answered;
    // Another page's: run here too, but neither answered nor claimed as taken.
    shell.othersCalls.add('theirs');
    shell.send('mcp://call', call('theirs', 'read'));
    await vi.waitFor(() => expect(taken.theirs).toBe(false));
    // Refused with its answer but granted by its claim: answered after the claim.
    shell.claimedFirst.add('late');
    answered = shell.nextAnswer();
    shell.send('mcp://call', call('late', 'read'));
    await answered;
    // Any other call is claimed first, as always.
    answered = shell.nextAnswer();
    shell.send('mcp://call', call('write', 'write'));
    await answered;
    await vi.waitFor(() => expect(taken).toEqual({ mine: true, theirs: false, late: true }));
    expect(ran).toEqual(['mine', 'theirs', 'late', 'write']);
    expect(shell.commands()).toEqual([
      'mcp_claim_and_answer mine',
      'mcp_claim_and_answer theirs',
      'mcp_claim_call theirs',
      'mcp_claim_and_answer late',
      'mcp_claim_call late',
      'mcp_call_result late',
      'mcp_claim_call write',
      'mcp_call_result write',
    ]);
    const withAnswer = shell.invokes.find((i) => i.cmd === 'mcp_claim_and_answer')!.args;
    expect(withAnswer).toEqual({ callId: 'mine', hostId: expect.any(String), ok: true, result: { content: [{ type: 'text', text: 'read' }] } });
  });

  it('claims only once its stores are loaded, tells when the work begins, and hears again a call another page had', async () => {
    let loaded: () => void = () => {};
    let pending: Promise<void> | null = new Promise<void>((resolve) => (loaded = resolve));
    await serveMcpCalls(
      async (c, ctx) => {
        if (c.name === 'begins') ctx.started?.();
        return { content: [] };
      },
      { loading: () => pending },
    );
    shell.send('mcp://call', call('while-loading', 'begins'));
    // The other page took this one; should it go away, the call comes again.
    shell.othersCalls.add('theirs');
    shell.send('mcp://call', call('theirs'));
    await Promise.resolve();
    expect(shell.commands()).toEqual([]);
    const answered = shell.nextAnswer();
    pending = null;
    loaded();
    await answered;
    await vi.waitFor(() => expect(shell.commands()).toContain('mcp_claim_call theirs'));
    shell.othersCalls.delete('theirs');
    const again = shell.nextAnswer();
    shell.send('mcp://call', call('theirs'));
    await again;
    expect(shell.commands()).toEqual([
      'mcp_claim_call while-loading',
      'mcp_claim_call theirs',
      'mcp_call_started while-loading',
      'mcp_call_result while-loading',
      'mcp_claim_call theirs',
      'mcp_call_result theirs',
    ]);
  });

  it('carries out a call it hears twice once (the native side sends waiting calls again to a page that loads)', async () => {
    const ran: string[] = [];
    await serveMcpCalls(async (c) => {
      ran.push(c.callId);
      return { content: [] };
    });
    const answered = shell.nextAnswer();
    shell.send('mcp://call', call('again'));
    shell.send('mcp://call', call('again'));
    await answered;
    shell.send('mcp://call', call('again'));
    await vi.waitFor(() => expect(shell.results().map((r) => r.callId)).toEqual(['again']));
    expect(ran).toEqual(['again']);
    expect(shell.invokes.filter((i) => i.cmd === 'mcp_claim_call')).toHaveLength(1);
  });
});
