// The local MCP endpoint of the real program, driven by the official SDK
// client over loopback: initialize, the lists from the page's registration, a
// tool call carried out by the page, a call the page never answers, a call the
// client cancels, a stream that breaks and is resumed, many calls at once, and
// the public conformance suite for servers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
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

// The fixtures the conformance suite calls by name, each described.
const described = (name, extra = {}) => ({ name, description: `The suite's ${name}`, ...extra });
const CONFORMANCE_FIXTURES = {
  tools: [
    described('test_simple_text'),
    described('test_error_handling'),
    described('test_reconnection'),
    described('json_schema_2020_12_tool', {
      inputSchema: {
        $schema: 'https://json-schema.org/draft/2020-12/schema',
        type: 'object',
        $defs: { address: { type: 'object', properties: { street: { type: 'string' }, city: { type: 'string' } } } },
        properties: { name: { type: 'string' }, address: { $ref: '#/$defs/address' } },
        additionalProperties: false,
      },
    }),
  ],
  resources: [described('test://static-text', { uri: 'test://static-text', name: 'static-text', mimeType: 'text/plain' })],
  resourceTemplates: [{ uriTemplate: 'test://template/{id}/data', name: 'template', description: 'A template', mimeType: 'application/json' }],
  prompts: [
    described('test_simple_prompt'),
    described('test_prompt_with_arguments', { arguments: [{ name: 'arg1', required: true }, { name: 'arg2', required: true }] }),
  ],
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
      assert.deepEqual(Object.keys(call), ['callId', 'kind', 'name', 'arguments']);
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

  // The suite needs Node 22 or later (it uses fs.globSync).
  const oldNode = Number(process.versions.node.split('.')[0]) < 22 ? `Node ${process.versions.node} is too old for the suite` : false;
  it('passes the public conformance suite for servers', { timeout: 300000, skip: oldNode }, async () => {
    const cli = join(import.meta.dirname, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');
    // The page serves the suite's fixtures that a page can answer: text
    // results, text resources and text prompts.
    await s.page.evaluate((registration) => {
      const bridge = window.__BREVANE__;
      const answer = (callId, result) => window.__mcpTest.send('mcp_call_result', { callId, ok: true, result });
      const text = (t, isError = false) => ({ content: [{ type: 'text', text: t }], isError });
      const tools = {
        test_simple_text: () => text('This is a simple text response for testing.'),
        test_error_handling: () => text('This tool intentionally returns an error for testing', true),
        test_reconnection: () => text('Reconnection test completed successfully'),
        json_schema_2020_12_tool: () => text('ok'),
      };
      bridge.subscribe(({ event, payload }) => {
        if (event !== 'mcp://call') return;
        const { callId, kind, name, arguments: args } = payload;
        if (kind === 'tool' && tools[name]) answer(callId, tools[name](args));
        if (kind === 'readResource' && args.uri === 'test://static-text')
          answer(callId, { contents: [{ uri: args.uri, mimeType: 'text/plain', text: 'This is the content of the static text resource.' }] });
        if (kind === 'readResource' && args.id)
          answer(callId, { contents: [{ uri: args.uri, mimeType: 'application/json', text: JSON.stringify({ id: args.id, templateTest: true, data: `Data for ID: ${args.id}` }) }] });
        if (kind === 'getPrompt' && name === 'test_simple_prompt')
          answer(callId, { messages: [{ role: 'user', content: { type: 'text', text: 'This is a simple prompt for testing.' } }] });
        if (kind === 'getPrompt' && name === 'test_prompt_with_arguments')
          answer(callId, { messages: [{ role: 'user', content: { type: 'text', text: `Prompt with arguments: arg1='${args.arg1}', arg2='${args.arg2}'` } }] });
      });
      return window.__mcpTest.send('mcp_register_tools', { registration });
    }, CONFORMANCE_FIXTURES);
    // The suite's own client cannot add headers: a loopback relay adds the token.
    const relay = await startTokenRelay(new URL(url), token);
    try {
      const out = await run(process.execPath, [cli, 'server', '--url', relay.url, '-o', join(import.meta.dirname, 'artifacts', 'mcp-conformance')], 240000);
      console.log(out.text.split('\n').filter((l) => /✓|✗|total/i.test(l)).join('\n'));
      // What a page-served endpoint can pass. The rest need what the program
      // does not offer: notifications, requests to the client, subscriptions,
      // completions, and image, audio, binary or embedded-resource content.
      const passed = new Set([...out.text.matchAll(/✓ ([\w-]+): \d+ passed, 0 failed/g)].map((m) => m[1]));
      const expected = ['server-initialize', 'ping', 'tools-list', 'tools-call-simple-text', 'tools-call-error', 'server-sse-multiple-streams',
        'resources-list', 'resources-read-text', 'resources-templates-read', 'prompts-list', 'prompts-get-simple', 'prompts-get-with-args',
        'dns-rebinding-protection'];
      assert.deepEqual(expected.filter((name) => !passed.has(name)), [], out.text);
    } finally {
      await relay.close();
    }
  });
});

function run(cmd, args, ms) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    child.stdout.on('data', (d) => (text += d));
    child.stderr.on('data', (d) => (text += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, text });
    });
  });
}

async function startTokenRelay(target, token) {
  const { createServer } = await import('node:http');
  const { request } = await import('node:http');
  // Names of the relay's own port become the endpoint's, so the endpoint
  // sees what a client talking to it directly sends.
  const own = (v) => v?.replace(/^((?:http:\/\/)?(?:127\.0\.0\.1|localhost)):\d+$/i, `$1:${target.port}`);
  const server = createServer((req, res) => {
    const headers = { ...req.headers, authorization: `Bearer ${token}` };
    if (headers.host) headers.host = own(headers.host);
    if (headers.origin) headers.origin = own(headers.origin);
    const up = request({ host: target.hostname, port: target.port, path: target.pathname, method: req.method, headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
    res.on('close', () => up.destroy());
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
