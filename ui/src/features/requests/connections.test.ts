import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { WebSocket as NodeWebSocket, WebSocketServer } from 'ws';
import type { AddressInfo } from 'node:net';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { handleWsConnect, handleWsDisconnect, handleWsSend, installConnectionController } from './connections';
import { setRequestSources } from './sendService';
import { MESSAGE_LOG_LIMIT, useResponseStore } from './useResponseStore';

// The WebSocket controller against a real server on loopback: it echoes text,
// answers "bin" with a binary frame of JSON, and drops the connection on "drop".

let server: WebSocketServer;
let url: string;
const received: { binary: boolean; data: string }[] = [];
let connects = 0;

beforeAll(async () => {
  (globalThis as unknown as { WebSocket: unknown }).WebSocket = NodeWebSocket;
  server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => server.once('listening', r));
  url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
  server.on('connection', (sock) => {
    connects++;
    sock.on('message', (data, binary) => {
      const text = data.toString();
      received.push({ binary, data: text });
      if (text === 'drop') sock.terminate();
      else if (text === 'bin') sock.send(Buffer.from('{"a":1}'), { binary: true });
      else sock.send(text);
    });
  });
});
afterAll(() => new Promise((r) => server.close(r)));

let stop: () => void;
beforeEach(() => {
  received.length = 0;
  connects = 0;
  useResponseStore.getState().reset();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
  setRequestSources({ variablesFor: () => ({ id: '5', host: url.replace('ws://', '') }) });
  stop = installConnectionController();
});
afterEach(() => stop());

const until = async (what: string, cond: () => boolean, ms = 5000) => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
};
const openWsTab = (fields: Record<string, unknown> = {}) => useRequestTabsStore.getState().openTab({ kind: 'websocket', url: 'ws://{{host}}', ...fields });
const state = (id: string) => useResponseStore.getState().wsByTabId[id];

describe('WebSocket connections', () => {
  it('connects with variables, logs both directions, decodes binary frames and sends binary when asked', async () => {
    const id = openWsTab();
    handleWsConnect();
    await until('open', () => state(id)?.connected === true);
    handleWsSend('id={{id}}');
    handleWsSend('bin');
    await until('two answers', () => state(id).messages.filter((m) => m.dir === 'in').length === 2);
    expect(state(id).messages.map((m) => [m.dir, m.data, m.format])).toEqual([
      ['out', 'id=5', 'text'],
      ['out', 'bin', 'text'],
      ['in', 'id=5', 'text'],
      ['in', '{"a":1}', 'json'],
    ]);
    expect(received[0]).toEqual({ binary: false, data: 'id=5' });

    useRequestTabsStore.getState().updateTab(id, { settings: { messageType: 'binary' } });
    handleWsSend('{{id}}');
    await until('the binary frame', () => received.length === 3);
    expect(received[2]).toEqual({ binary: true, data: '5' });
    await until('its echo', () => state(id).messages.filter((m) => m.dir === 'in').length === 3);
    expect(state(id).messages.at(-2)?.data).toBe('5');
  });

  it('reconnects after a drop when asked, keeping the log, and Disconnect stops it', async () => {
    const id = openWsTab({ settings: { autoReconnect: true, reconnectIntervalMs: 250 } });
    handleWsConnect();
    await until('open', () => state(id)?.connected === true);
    handleWsSend('hello');
    await until('echo', () => state(id).messages.length === 2);
    handleWsSend('drop');
    await until('the drop', () => state(id).connected === false);
    await until('the reconnect', () => connects === 2 && state(id).connected === true, 3000);
    expect(state(id).messages.map((m) => m.data)).toEqual(['hello', 'hello', 'drop']);

    handleWsDisconnect();
    await new Promise((r) => setTimeout(r, 600));
    expect(connects).toBe(2);
    expect(state(id).connected).toBe(false);
  });

  it('waits the default 3000 ms when the interval is below 100, and leaving the tab ends it all', async () => {
    const id = openWsTab({ settings: { autoReconnect: true, reconnectIntervalMs: 50 } });
    handleWsConnect();
    await until('open', () => state(id)?.connected === true);
    handleWsSend('drop');
    await until('the drop', () => state(id).connected === false);
    await new Promise((r) => setTimeout(r, 1000));
    expect(connects).toBe(1);

    // Switching away cancels the pending reconnect; coming back shows a fresh, closed log.
    const other = useRequestTabsStore.getState().openTab({ kind: 'http', url: 'http://x/' });
    await new Promise((r) => setTimeout(r, 2500));
    expect(connects).toBe(1);
    useRequestTabsStore.getState().setActiveTab(id);
    expect(state(id)).toMatchObject({ connected: false, messages: [] });
    expect(other).not.toBe(id);
  });

  it('keeps the newest messages and counts the dropped ones', () => {
    const store = useResponseStore.getState();
    for (let i = 0; i < MESSAGE_LOG_LIMIT + 3; i++) store.appendWsMessage('t', 'in', String(i));
    const s = useResponseStore.getState().wsByTabId.t;
    expect(s.messages).toHaveLength(MESSAGE_LOG_LIMIT);
    expect(s.messages[0].data).toBe('3');
    expect(s.dropped).toBe(3);
  });

  it('stores the error of a socket that cannot be made', () => {
    const id = openWsTab({ url: 'not a url' });
    handleWsConnect();
    expect(useResponseStore.getState().byTabId[id]?.status).toBe(0);
    expect(useResponseStore.getState().byTabId[id]?.body).not.toBe('');
    expect(state(id).connected).toBe(false);
  });
});
