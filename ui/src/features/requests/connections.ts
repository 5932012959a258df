import { create } from 'zustand';
import type { MqttClient } from 'mqtt';
import { resolveSettings, sendSteps } from '@/services/send';
import { resolveVariables } from '@/features/environments';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { isMqttKind, isWebSocketKind } from '@/stores/tabKinds/registry';
import { requestSources } from './sendService';
import { useResponseStore } from './useResponseStore';

// The live connections of WebSocket and MQTT tabs, made by the page itself.
// One controller follows the active tab: a connection lives while its tab is
// the active one, and leaving the tab ends it without reconnecting.

interface ConnectionUi {
  subscribeTopic: string;
  publishTopic: string;
}
/** The topic fields of the MQTT editor; they belong to the controller, not to a tab. */
export const useConnectionUi = create<ConnectionUi>()(() => ({ subscribeTopic: '', publishTopic: '' }));
export const setSubscribeTopic = (subscribeTopic: string) => useConnectionUi.setState({ subscribeTopic });
export const setPublishTopic = (publishTopic: string) => useConnectionUi.setState({ publishTopic });

let socket: WebSocket | null = null;
let client: MqttClient | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let manualClose = false;
let boundTabId: string | null = null;
let boundKind: string | null = null;

const failed = (message: string) => ({ status: 0, headers: {}, body: message, isBase64: false, elapsedMs: 0, size: 0 });
const errorText = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err));
const activeTab = () => useRequestTabsStore.getState().getActiveTab();
const substitute = (tab: RequestTab, text: string) => resolveVariables(text, requestSources().variablesFor(tab));

/** The tab's effective settings for its own kind (request, folders, collection, workspace, defaults). */
export function connectionSettings(tab: RequestTab): Record<string, unknown> {
  const getNode = requestSources().getNode;
  const owner = (tab.collectionId && (getNode(tab.collectionId) as { workspaceId?: string } | null)?.workspaceId) || useWorkspaceStore.getState().activeWorkspaceId;
  return resolveSettings(tab.kind || tab.protocol || 'http', {
    ownValues: tab.settings,
    startNodeId: tab.collectionId,
    getNode,
    workspace: sendSteps.getWorkspace(owner),
  }).values;
}

function cancelReconnect() {
  if (reconnectTimer) clearTimeout(reconnectTimer);
  reconnectTimer = null;
}

function closeAll() {
  manualClose = true;
  cancelReconnect();
  const s = socket;
  socket = null;
  if (s) {
    try {
      s.close();
    } catch {
      // already closed
    }
  }
  const c = client;
  client = null;
  c?.end(true);
}

// ---- WebSocket

const decoder = new TextDecoder('utf-8');

function connectWs(tab: RequestTab, reconnect: boolean) {
  const url = substitute(tab, tab.url.trim());
  if (!url || socket) return;
  const store = useResponseStore.getState();
  if (!reconnect) {
    store.setWsState(tab.id, { connected: false, messages: [], dropped: 0 });
    store.clearResponse(tab.id);
  }
  manualClose = false;
  let s: WebSocket;
  try {
    s = new WebSocket(url);
    s.binaryType = 'arraybuffer';
  } catch (err) {
    store.setResponse(tab.id, failed(errorText(err)));
    store.setWsState(tab.id, { connected: false });
    return;
  }
  socket = s;
  const tabId = tab.id;
  s.onopen = () => useResponseStore.getState().setWsState(tabId, { connected: true });
  s.onmessage = (ev: MessageEvent) => {
    const data = ev.data;
    const text =
      typeof data === 'string'
        ? data
        : data instanceof ArrayBuffer
          ? decoder.decode(new Uint8Array(data))
          : ArrayBuffer.isView(data)
            ? decoder.decode(data)
            : JSON.stringify(data);
    useResponseStore.getState().appendWsMessage(tabId, 'in', text);
  };
  s.onerror = () => useResponseStore.getState().setWsState(tabId, { connected: false });
  s.onclose = () => {
    if (socket === s) socket = null;
    useResponseStore.getState().setWsState(tabId, { connected: false });
    if (manualClose || boundTabId !== tabId) return;
    const now = activeTab();
    if (!now || now.id !== tabId) return;
    const settings = connectionSettings(now);
    if (settings.autoReconnect !== true) return;
    const every = typeof settings.reconnectIntervalMs === 'number' && settings.reconnectIntervalMs >= 100 ? settings.reconnectIntervalMs : 3000;
    cancelReconnect();
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      const again = activeTab();
      if (manualClose || !again || again.id !== tabId || !isWebSocketKind(again.kind)) return;
      connectWs(again, true);
    }, every);
  };
}

export function handleWsConnect(): void {
  const tab = activeTab();
  if (!tab || !isWebSocketKind(tab.kind)) return;
  connectWs(tab, false);
}

export function handleWsDisconnect(): void {
  const tab = activeTab();
  if (!tab || !isWebSocketKind(tab.kind)) return;
  manualClose = true;
  cancelReconnect();
  const s = socket;
  socket = null;
  s?.close();
  useResponseStore.getState().setWsState(tab.id, { connected: false });
}

export function handleWsSend(text: string): void {
  const tab = activeTab();
  if (!tab || !isWebSocketKind(tab.kind) || !socket || socket.readyState !== WebSocket.OPEN) return;
  const data = substitute(tab, text);
  if (connectionSettings(tab).messageType === 'binary') socket.send(new TextEncoder().encode(data));
  else socket.send(data);
  useResponseStore.getState().appendWsMessage(tab.id, 'out', data);
}

// ---- MQTT

const qosOf = (tab: RequestTab): 0 | 1 | 2 => {
  const q = tab.meta?.mqttQos;
  return q === 1 || q === 2 ? q : 0;
};

let mqttLoading = false;

export async function handleMqttConnect(): Promise<void> {
  const tab = activeTab();
  if (!tab || !isMqttKind(tab.kind)) return;
  const url = substitute(tab, tab.url.trim());
  if (!url || client || mqttLoading) return;
  // The client's code loads on first use, so the start of the UI never waits for it.
  mqttLoading = true;
  let mqtt: typeof import('mqtt').default;
  try {
    mqtt = (await import('mqtt')).default;
  } finally {
    mqttLoading = false;
  }
  if (client || activeTab()?.id !== tab.id) return;
  const store = useResponseStore.getState();
  store.setMqttState(tab.id, { connected: false, messages: [], dropped: 0 });
  store.clearResponse(tab.id);
  const settings = connectionSettings(tab);
  const clientId = typeof settings.clientId === 'string' ? substitute(tab, settings.clientId.trim()) : '';
  const tabId = tab.id;
  let c: MqttClient;
  try {
    // The client fills in port 443 (wss) or 80 (ws) and the path "/" when the URL gives none,
    // and speaks MQTT 3.1.1 over the WebSocket subprotocol "mqtt".
    c = mqtt.connect(url, {
      protocol: /^wss/i.test(url) ? 'wss' : 'ws',
      protocolVersion: 4,
      clean: true,
      keepalive: 60,
      connectTimeout: 30_000,
      reconnectPeriod: 0,
      ...(clientId ? { clientId } : {}),
    });
  } catch (err) {
    store.setResponse(tabId, failed(errorText(err)));
    store.setMqttState(tabId, { connected: false });
    return;
  }
  client = c;
  c.on('connect', () => useResponseStore.getState().setMqttState(tabId, { connected: true }));
  c.on('close', () => {
    if (client === c) client = null;
    c.end(true);
    useResponseStore.getState().setMqttState(tabId, { connected: false });
  });
  c.on('message', (topic, payload) => {
    useResponseStore.getState().appendMqttMessage(tabId, { topic, payload: decoder.decode(payload), direction: 'in' });
  });
  c.on('error', (err) => {
    useResponseStore.getState().setMqttState(tabId, { connected: false });
    useResponseStore.getState().setResponse(tabId, failed(errorText(err)));
  });
}

export function handleMqttDisconnect(): void {
  const tab = activeTab();
  if (!tab || !isMqttKind(tab.kind)) return;
  const c = client;
  client = null;
  c?.end(true);
  useResponseStore.getState().setMqttState(tab.id, { connected: false });
}

export function handleMqttSubscribe(): void {
  const tab = activeTab();
  if (!tab || !isMqttKind(tab.kind) || !client) return;
  const topic = substitute(tab, useConnectionUi.getState().subscribeTopic.trim());
  if (!topic) return;
  client.subscribe(topic, { qos: qosOf(tab) });
  useResponseStore.getState().appendMqttMessage(tab.id, { topic: `subscribe: ${topic}`, payload: '', direction: 'out' });
}

export function handleMqttPublish(): void {
  const tab = activeTab();
  if (!tab || !isMqttKind(tab.kind) || !client) return;
  const topic = substitute(tab, useConnectionUi.getState().publishTopic.trim() || 'test/topic');
  const payload = substitute(tab, (tab.body ?? '').trim() || '{}');
  client.publish(topic, payload, { qos: qosOf(tab), retain: tab.meta?.mqttRetain === true });
  useResponseStore.getState().appendMqttMessage(tab.id, { topic, payload, direction: 'out' });
}

// ---- following the active tab

function onActive(tab: RequestTab | null) {
  const id = tab?.id ?? null;
  const kind = tab?.kind ?? null;
  if (id === boundTabId && kind === boundKind) return;
  closeAll();
  boundTabId = id;
  boundKind = kind;
  if (!tab) return;
  const store = useResponseStore.getState();
  if (isWebSocketKind(tab.kind)) store.setWsState(tab.id, { connected: false, messages: [], dropped: 0 });
  if (isMqttKind(tab.kind)) store.setMqttState(tab.id, { connected: false, messages: [], dropped: 0 });
}

let installed: (() => void) | null = null;

/** Starts following the active tab; answers the function that stops it (and ends every connection). */
export function installConnectionController(): () => void {
  if (installed) return installed;
  onActive(activeTab());
  const unsubscribe = useRequestTabsStore.subscribe(() => onActive(activeTab()));
  installed = () => {
    unsubscribe();
    closeAll();
    boundTabId = null;
    boundKind = null;
    installed = null;
  };
  return installed;
}

/** Whether the active tab's WebSocket is open (the URL field is read-only then). */
export const useWsConnected = (tabId: string) => useResponseStore((s) => s.wsByTabId[tabId]?.connected === true);
export const useMqttConnected = (tabId: string) => useResponseStore((s) => s.mqttByTabId[tabId]?.connected === true);
