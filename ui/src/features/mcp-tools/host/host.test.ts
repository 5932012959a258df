import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_ANSWER, useMcpActivityStore } from '@/features/mcp';
import { useAppAuthStore } from '@/features/accounts';
import { TOOL_ORDER } from '../catalogue';
import { buildRegistration, call, fails, ok, setUpWorkbench } from '../testFixture';
import { CALL_ENDED, DELETES_DISABLED, carryOut, handleBridgeCall } from './dispatch';
import { invoke } from '@/platform';
import { followEveryWrite, othersWritesLoaded } from './follow';
import { registerTool, type ToolDefinition } from './registry';
import { textResult, toolResult } from './result';
import { validateArguments, type JsonSchema } from './validate';

afterEach(() => {
  delete window.__BREVANE__;
});

describe('the registration the native side gets', () => {
  beforeEach(() => setUpWorkbench());

  it('lists every tool in catalogue order, each with an object input schema and its limits', () => {
    const reg = buildRegistration();
    expect(reg.tools.map((t) => t.name)).toEqual(TOOL_ORDER);
    for (const t of reg.tools) {
      expect((t.inputSchema as JsonSchema).type, t.name).toBe('object');
      expect(typeof (t.inputSchema as JsonSchema).properties, t.name).toBe('object');
      expect(Object.keys(t)).not.toContain('concurrency');
      expect(Object.keys(t)).not.toContain('requiresDeletes');
    }
    const byName = Object.fromEntries(reg.tools.map((t) => [t.name, t]));
    expect(byName.execute_request).toMatchObject({ timeoutMs: 600000, readOnly: false, destructive: false });
    expect(byName.run_load_test.timeoutMs).toBe(3600000);
    expect('timeoutMs' in byName.get_request).toBe(false);
    expect(byName.delete_folder.destructive).toBe(true);
    expect(reg.resources.map((r) => r.uri)).toEqual(['brevane://script-api']);
    expect(reg.resourceTemplates.map((r) => r.uriTemplate)).toEqual(['brevane://workspace/{id}/tree']);
    expect(reg.prompts.map((p) => p.name)).toEqual(['write_tests_for_request', 'debug_failed_request']);
    expect(reg.instructions).toMatch(/^Brevane is a desktop API client\./);
  });

  it('refuses a tool name outside the rule, and gives a schema-less tool an object schema', () => {
    expect(() => registerTool({ name: 'bad name', description: '', inputSchema: {}, handler: () => textResult('') })).toThrow('Invalid MCP tool name: bad name');
    registerTool({ name: 'bare', description: 'no schema', inputSchema: undefined as unknown as JsonSchema, handler: () => textResult('') });
    expect(buildRegistration().tools.find((t) => t.name === 'bare')?.inputSchema).toEqual({ type: 'object', properties: {} });
  });
});

describe('argument checks', () => {
  const schema: JsonSchema = {
    type: 'object',
    properties: {
      id: { type: 'string', minLength: 1 },
      kind: { type: 'string', enum: ['curl', 'fetch'] },
      n: { type: 'integer' },
      maybe: { type: ['string', 'null'] },
      odd: { type: 'uuid' },
    },
    required: ['id'],
  };
  it.each([
    [null, 'arguments must be an object'],
    [[1], 'arguments must be an object'],
    [{}, 'missing required argument: id'],
    [{ id: 5 }, 'argument "id" must be of type string'],
    [{ id: '' }, 'argument "id" must be at least 1 character(s)'],
    [{ id: 'a', kind: 'wget' }, 'argument "kind" must be one of "curl", "fetch"'],
    [{ id: 'a', n: 1.5 }, 'argument "n" must be of type integer'],
    [{ id: 'a', maybe: 3 }, 'argument "maybe" must be of type string | null'],
    [{ id: 'a', maybe: null, n: 2, odd: 7, extra: true }, null],
  ])('%j gives %j', (args, message) => {
    expect(validateArguments(schema, args)).toBe(message);
  });
  it('accepts anything for a tool without inputs', () => {
    expect(validateArguments({ type: 'object', properties: {} }, null)).toBeNull();
  });
});

describe('running calls', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench();
    useMcpActivityStore.getState().clear();
  });

  it('refuses a delete while deletes are off, records it, and runs it once they are on', async () => {
    expect(await fails('delete_request', { requestId: 'r1' })).toBe(DELETES_DISABLED);
    expect(fx.state.items.has('r1')).toBe(true);
    expect(useMcpActivityStore.getState().entries[0]).toMatchObject({ tool: 'delete_request', ok: false, error: DELETES_DISABLED, argsSummary: '{"requestId":"r1"}' });
    fx.state.allowDeletes = true;
    expect(await ok('delete_request', { requestId: 'r1' })).toEqual({ id: 'r1', deleted: true });
    expect(fx.state.items.has('r1')).toBe(false);
  });

  it('runs changing tools one after another while a read is answered at once', async () => {
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const tool = (name: string, shared: boolean, work: () => Promise<void>): ToolDefinition => ({
      name,
      description: name,
      inputSchema: { type: 'object', properties: {} },
      ...(shared ? { concurrency: 'shared' as const } : {}),
      handler: async () => {
        order.push(`${name} start`);
        await work();
        order.push(`${name} end`);
        return toolResult({ name });
      },
    });
    registerTool(tool('slow_write', false, () => gate));
    registerTool(tool('next_write', false, async () => {}));
    registerTool(tool('quick_read', true, async () => {}));
    const a = call('slow_write');
    const b = call('next_write');
    try {
      expect((await call('quick_read')).ok).toBe(true);
      expect([...order].sort()).toEqual(['quick_read end', 'quick_read start', 'slow_write start']);
    } finally {
      release();
    }
    await Promise.all([a, b]);
    expect(order.slice(3)).toEqual(['slow_write end', 'next_write start', 'next_write end']);
  });

  it('drops a queued call whose wait ended before it could start', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let ran = false;
    registerTool({ name: 'blocker', description: '', inputSchema: {}, handler: async () => (await gate, textResult('done')) });
    registerTool({ name: 'late', description: '', inputSchema: {}, timeoutMs: 0, handler: () => ((ran = true), textResult('ran')) });
    registerTool({ name: 'cancelled', description: '', inputSchema: {}, handler: () => ((ran = true), textResult('ran')) });
    let behindStarted = false;
    registerTool({ name: 'behind', description: '', inputSchema: {}, handler: () => ((behindStarted = true), textResult('ran')) });
    const controller = new AbortController();
    const first = call('blocker');
    const late = call('late');
    const cancelled = carryOut({ callId: 'x', kind: 'tool', name: 'cancelled', arguments: {} }, controller.signal);
    const behind = call('behind');
    controller.abort();
    // Given-up calls free their own places, not the one still running ahead.
    await new Promise((r) => setTimeout(r, 0));
    expect(behindStarted).toBe(false);
    release();
    await first;
    expect((await behind).ok).toBe(true);
    expect(await late).toEqual({ ok: false, error: CALL_ENDED });
    expect(await cancelled).toEqual({ ok: false, error: CALL_ENDED });
    expect(ran).toBe(false);
  });

  it('hands a cancelled call its signal and lets the next one start before its work winds down', async () => {
    let winding!: () => void;
    const wound = new Promise<void>((r) => (winding = r));
    let seen: AbortSignal | undefined;
    const order: string[] = [];
    // A handler whose work ignores the abort for a while, as a native
    // request does until its cancel arrives.
    registerTool({ name: 'stuck', description: '', inputSchema: {}, handler: async (_a, ctx) => ((seen = ctx.signal), await wound, order.push('stuck end'), textResult('late')) });
    registerTool({ name: 'after', description: '', inputSchema: {}, handler: () => (order.push('after ran'), textResult('ran')) });
    const controller = new AbortController();
    const stuck = carryOut({ callId: 's', kind: 'tool', name: 'stuck', arguments: {} }, controller.signal);
    const after = call('after');
    await vi.waitFor(() => expect(seen?.aborted).toBe(false));
    controller.abort();
    expect(seen?.aborted).toBe(true);
    expect((await after).ok).toBe(true);
    expect(order).toEqual(['after ran']);
    winding();
    await stuck;
    expect(order).toEqual(['after ran', 'stuck end']);
  });

  it('leaves a call unanswered when the account changed while it ran', async () => {
    await import('./bridge').then((m) => m.initMcpBridge());
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    registerTool({ name: 'waits', description: '', inputSchema: {}, concurrency: 'shared', handler: async () => (await gate, textResult('x')) });
    const answer = handleBridgeCall({ callId: 'g1', kind: 'tool', name: 'waits', arguments: {} }, { signal: new AbortController().signal });
    useAppAuthStore.setState({ activeAccountId: 'someone-else' });
    release();
    expect(await answer).toBe(NO_ANSWER);
    expect(useMcpActivityStore.getState().entries[0]).toMatchObject({ tool: 'waits', ok: true });
  });

  it('cuts a result over the text limit and leaves out its structured copy', () => {
    const big = toolResult({ text: 'x'.repeat(100_100) });
    expect(big.structuredContent).toBeUndefined();
    expect(big.content[0].text.endsWith('\n...<truncated>')).toBe(true);
    expect(big.content[0].text.length).toBe(100_000 + '\n...<truncated>'.length);
    expect(toolResult({ a: 1 })).toEqual({ content: [{ type: 'text', text: '{\n  "a": 1\n}' }], structuredContent: { a: 1 } });
    // What JSON cannot hold is shown as text, with no structured copy.
    const cyclic: Record<string, unknown> = { name: 'loop' };
    cyclic.self = cyclic;
    for (const [value, text] of [
      [undefined, 'undefined'],
      [cyclic, '[object Object]'],
      [10n, '10'],
      [Symbol('s'), 'Symbol(s)'],
    ] as const)
      expect(toolResult(value)).toEqual({ content: [{ type: 'text', text }] });
    expect(toolResult(null)).toEqual({ content: [{ type: 'text', text: 'null' }], structuredContent: null });
  });

  it.each([
    ['brevane://workspace/w1/tree', true],
    ['brevane://workspace/x%2Fy/tree', true],
    ['brevane://workspace/a/b/tree', false],
  ])('reading %s finds the tree template: %s', async (uri, found) => {
    const out = await carryOut({ callId: 'r', kind: 'readResource', name: uri, arguments: { uri } });
    if (found) expect(out.ok || (!out.ok && !out.error.startsWith('Unknown resource'))).toBe(true);
    else expect(out).toEqual({ ok: false, error: `Unknown resource: ${uri}` });
  });

  it('answers the bridge kinds it does not run itself, and refuses an unknown kind', async () => {
    expect(await carryOut({ callId: 'k', kind: 'listPrompts', name: '', arguments: {} })).toMatchObject({ ok: true, result: { prompts: [{ name: 'write_tests_for_request' }, { name: 'debug_failed_request' }] } });
    expect(await carryOut({ callId: 'k', kind: 'shout' as never, name: '', arguments: {} })).toEqual({ ok: false, error: 'Unknown bridge call kind: shout' });
    expect(await carryOut({ callId: 'k', kind: 'tool', name: 'nope', arguments: {} })).toEqual({ ok: false, error: 'Unknown tool: nope' });
  });
});

describe('following the writes of another page', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  let other: BroadcastChannel;
  beforeEach(async () => {
    // The page's realm here has no channel of its own: Node's stands in.
    globalThis.BroadcastChannel ??= (await import('node:worker_threads')).BroadcastChannel as unknown as typeof BroadcastChannel;
    fx = setUpWorkbench();
    other = new BroadcastChannel('brevane-mcp-writes');
  });
  afterEach(() => other.close());

  it('loads the stores again before the next call, and tells the other pages of its own writes', async () => {
    type Tree = { tree: { id: string; children?: { name: string }[] }[] };
    const names = async () => (await ok<Tree>('get_workspace_tree')).tree[0].children!.map((c) => c.name);
    expect(await names()).not.toContain('Made elsewhere');
    // Another page made a folder: the storage holds it, this page's tree does not yet.
    fx.state.items.set('f9', { id: 'f9', workspaceId: 'w1', parentId: 'c1', kind: 'folder', name: 'Made elsewhere', sortOrder: 9, data: {} } as never);
    // A page opened after this one's tool host hears the notice after it.
    const later = new BroadcastChannel('brevane-mcp-writes');
    const delivered = new Promise((resolve) => (later.onmessage = resolve));
    other.postMessage({ at: Date.now() });
    await delivered;
    later.close();
    expect(await names()).toContain('Made elsewhere');
    expect(othersWritesLoaded()).toBeNull();

    const heard: unknown[] = [];
    other.onmessage = (e) => heard.push(e.data);
    await ok('get_folder', { nodeId: 'c1' });
    await ok('create_folder', { parentId: 'c1', name: 'Made here' });
    await vi.waitFor(() => expect(heard.length).toBeGreaterThan(0));
  });

  it('tells the other pages of a write its screens made, and of nothing that only reads', async () => {
    followEveryWrite();
    const heard: string[] = [];
    other.onmessage = () => heard.push('write');
    await invoke('load_item_tree', { workspaceId: 'w1' });
    await invoke('save_item', { args: { id: 'c1', workspaceId: 'w1', parentId: null, kind: 'collection', name: 'Renamed on a screen', sortOrder: 0, data: {} } });
    await vi.waitFor(() => expect(heard).toEqual(['write']));
  });
});
