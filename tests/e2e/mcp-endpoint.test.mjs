// The local MCP endpoint of the real program, driven by the official SDK
// client over loopback: initialize, the lists from the page's registration, a
// tool call carried out by the page, a call the page never answers, a call the
// client cancels, a stream that breaks and is resumed, and many calls at once.
// The public conformance suite runs in mcp-conformance.test.mjs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { BIN, CHROMIUM, freePort, missing, openWorkbench, pageInvoke, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

// What the page registers: a tool without a schema (listed with an object
// schema), one that answers slowly, one that is never answered.
const REGISTRATION = {
  tools: [
    { name: 'echo', description: 'Echoes its arguments', inputSchema: { type: 'object', properties: { text: { type: 'string' } } }, readOnly: true },
    { name: 'no_inputs' },
    { name: 'held', timeoutMs: 600000 },
    { name: 'never', timeoutMs: 1500 },
  ],
  resources: [{ uri: 'brevane://test/readme', name: 'Readme', mimeType: 'text/markdown' }],
  resourceTemplates: [{ uriTemplate: 'brevane://workspace/{id}/tree', name: 'Tree' }],
  prompts: [{ name: 'greet', arguments: [{ name: 'who', required: true }] }],
  instructions: 'Test instructions.',
};

describe('MCP endpoint', { skip: skip ?? false }, () => {
  let s;
  let url;
  let token;
  before(async () => {
    s = await openWorkbench({ name: 'mcp-endpoint' });
    const port = await freePort();
    await invoke('set_settings', { key: 'mcp_port', value: String(port) });
    const status = await invoke('mcp_start', {});
    assert.equal(status.status, 'running');
    url = status.url;
    assert.equal(url, `http://127.0.0.1:${port}/mcp`);
    token = await invoke('mcp_get_token', {});
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    // The page registers its own tools once its tool host has loaded (after
    // the first frame): the test's registration replaces that one, so it
    // waits for it rather than racing it.
    await waitUntil('the page registered its tools', async () => (await invoke('mcp_status', {})).registeredTools > 0, 20000);
    // The page's side: the test's own tools answer every call; the page's
    // regular answers are held back so only these reach the endpoint.
    await s.page.evaluate((registration) => {
      const bridge = window.__BREVANE__;
      const send = bridge.invoke.bind(bridge);
      bridge.invoke = (cmd, args) => (cmd === 'mcp_call_result' ? Promise.resolve(null) : send(cmd, args));
      const seen = { calls: [], cancels: [], held: new Map(), send };
      window.__mcpTest = seen;
      bridge.subscribe(({ event, payload }) => {
        if (event === 'mcp://cancel') seen.cancels.push(payload);
        if (event !== 'mcp://call') return;
        seen.calls.push(payload);
        const answer = (ok, result, error) => send('mcp_call_result', { callId: payload.callId, ok, result, error });
        const { kind, name, arguments: args } = payload;
        if (kind === 'tool' && name === 'echo') {
          if (args.text === 'boom') answer(false, null, 'the echo broke');
          else answer(true, { content: [{ type: 'text', text: `echo:${args.text}` }], structuredContent: { text: args.text } });
        } else if (kind === 'tool' && name === 'held') {
          seen.held.set(args.key, () => answer(true, { content: [{ type: 'text', text: `held:${args.key}` }] }));
        } else if (kind === 'readResource' && name.startsWith('brevane://')) {
          answer(true, { contents: [{ uri: args.uri, text: `read ${args.uri} id=${args.id ?? ''}` }] });
        } else if (kind === 'getPrompt' && name === 'greet') {
          answer(true, { description: 'Greeting', messages: [{ role: 'user', content: { text: `Hello ${args.who}` } }] });
        }
      });
      return send('mcp_register_tools', { registration });
    }, REGISTRATION);
  });
  after(async () => {
    await s?.close();
  });

  const invoke = (cmd, args) => pageInvoke(s.page, cmd, args);
  const seen = () => s.page.evaluate(() => ({ calls: window.__mcpTest.calls, cancels: window.__mcpTest.cancels }));
  const release = (key) => s.page.evaluate((k) => window.__mcpTest.held.get(k)?.(), key);
  const heldReached = (key) => s.page.evaluate((k) => window.__mcpTest.held.has(k), key);

  async function connect(fetchImpl) {
    const client = new Client({ name: 'e2e', version: '1.0.0' });
    const transport = new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
      fetch: fetchImpl,
      reconnectionOptions: { initialReconnectionDelay: 50, maxReconnectionDelay: 200, reconnectionDelayGrowFactor: 1, maxRetries: 5 },
    });
    await client.connect(transport);
    return { client, transport };
  }

  it('initializes, lists what the page registered and carries calls through the page', async () => {
    const { client, transport } = await connect();
    try {
      assert.equal(client.getServerVersion().name, 'brevane-desktop');
      assert.equal(client.getInstructions(), 'Test instructions.');
      assert.ok(transport.sessionId);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), ['echo', 'no_inputs', 'held', 'never']);
      // A tool without a schema still offers an object schema.
      assert.deepEqual(tools[1].inputSchema, { type: 'object' });
      assert.deepEqual(tools[0].annotations, { readOnlyHint: true, destructiveHint: false, idempotentHint: false, openWorldHint: false });

      const ok = await client.callTool({ name: 'echo', arguments: { text: 'hi' } });
      assert.deepEqual(ok, { content: [{ type: 'text', text: 'echo:hi' }], structuredContent: { text: 'hi' }, isError: false });
      const failed = await client.callTool({ name: 'echo', arguments: { text: 'boom' } });
      assert.deepEqual(failed, { content: [{ type: 'text', text: 'the echo broke' }], isError: true });
      await assert.rejects(client.callTool({ name: 'missing', arguments: {} }), /unknown tool: missing/);

      const read = await client.readResource({ uri: 'brevane://workspace/w1/tree' });
      assert.deepEqual(read.contents, [{ uri: 'brevane://workspace/w1/tree', mimeType: 'text/plain', text: 'read brevane://workspace/w1/tree id=w1' }]);
      await assert.rejects(client.readResource({ uri: 'brevane://workspace/w1/tree/' }), /unknown resource/);
      const prompt = await client.getPrompt({ name: 'greet', arguments: { who: 'Ada' } });
      assert.deepEqual(prompt.messages, [{ role: 'user', content: { type: 'text', text: 'Hello Ada' } }]);
      const status = await invoke('mcp_status', {});
      assert.equal(status.registeredTools, 4);
    } finally {
      await transport.terminateSession();
      await client.close();
    }
  });

  it('answers a call the page never answers with the time-out, and tells the page to drop it', async () => {
    const { client, transport } = await connect();
    try {
      const r = await client.callTool({ name: 'never', arguments: {} });
      assert.deepEqual(r, { content: [{ type: 'text', text: 'Brevane UI did not respond within 1.5s.' }], isError: true });
      const call = (await seen()).calls.findLast((c) => c.name === 'never');
      // The call names the page that carries it out (the page's own tool host, which registered naming itself).
      assert.deepEqual(Object.keys(call), ['callId', 'kind', 'name', 'arguments', 'hostId']);
      assert.match(call.hostId, /^[0-9a-f-]{36}$/);
      await waitUntil('the page to be told', async () => (await seen()).cancels.some((c) => c.callId === call.callId && c.reason === 'timeout'), 10000);
    } finally {
      await client.close();
    }
  });

  it('withdraws a cancelled call from the page, and a late answer changes nothing', async () => {
    const { client } = await connect();
    try {
      const abort = new AbortController();
      const pending = client.callTool({ name: 'held', arguments: { key: 'cancelled' } }, undefined, { signal: abort.signal });
      await waitUntil('the page to get the call', () => heldReached('cancelled'), 10000);
      abort.abort('changed my mind');
      await assert.rejects(pending);
      const callId = (await seen()).calls.findLast((c) => c.arguments.key === 'cancelled').callId;
      await waitUntil('the page to be told', async () => (await seen()).cancels.some((c) => c.callId === callId && c.reason === 'cancelled'), 10000);
      await release('cancelled');
      const next = await client.callTool({ name: 'echo', arguments: { text: 'after' } });
      assert.equal(next.content[0].text, 'echo:after');
    } finally {
      await client.close();
    }
  });

  it('resumes a broken answer stream from its last event', async () => {
    const gets = [];
    let broken = false;
    // The first tool call's stream is cut right after its priming event.
    const cutting = async (input, init) => {
      const res = await fetch(input, init);
      if (init?.method === 'GET') gets.push(new Headers(init.headers).get('last-event-id'));
      const body = typeof init?.body === 'string' ? init.body : '';
      if (broken || !body.includes('"held"') || !res.headers.get('content-type')?.includes('text/event-stream')) return res;
      broken = true;
      const reader = res.body.getReader();
      const first = await reader.read();
      await reader.cancel();
      const cut = new ReadableStream({
        start(c) {
          c.enqueue(first.value);
          c.close();
        },
      });
      return new Response(cut, { status: res.status, headers: res.headers });
    };
    const { client } = await connect(cutting);
    try {
      const pending = client.callTool({ name: 'held', arguments: { key: 'resumed' } });
      await waitUntil('the page to get the call', () => heldReached('resumed'), 10000);
      await release('resumed');
      const r = await pending;
      assert.equal(r.content[0].text, 'held:resumed');
      assert.ok(broken);
      assert.ok(gets.some((id) => id && id.endsWith('.0')), `resumed from the priming event: ${gets}`);
    } finally {
      await client.close();
    }
  });

  it('serves a hundred calls at once', async () => {
    const { client } = await connect();
    try {
      const texts = Array.from({ length: 100 }, (_, i) => `n${i}`);
      const results = await Promise.all(texts.map((text) => client.callTool({ name: 'echo', arguments: { text } })));
      assert.deepEqual(results.map((r) => r.content[0].text), texts.map((t) => `echo:${t}`));
    } finally {
      await client.close();
    }
  });
});

