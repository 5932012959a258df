import { create } from 'zustand';
import { newId } from '@/components/keyValue/rows';
import type { HttpResponse, TestResultLike } from '@/services/send';
import { detectMessageFormat } from './model/responseView';

// What each request tab produced, in memory only: the shown response with
// its test results, the tab whose send is under way, and the message logs of
// WebSocket and MQTT connections (the newest 10,000 per connection).

export type ShownResponse = HttpResponse & { testResults?: TestResultLike[] };
export interface WsMessage {
  id: string;
  dir: 'in' | 'out';
  data: string;
  ts: number;
  format: 'text' | 'json' | 'xml';
}
export interface MqttMessage {
  topic: string;
  payload: string;
  direction: 'in' | 'out';
  ts: number;
}
export interface ConnectionState<M> {
  connected: boolean;
  messages: M[];
  /** How many older messages were dropped to keep the log bounded. */
  dropped?: number;
}

export const MESSAGE_LOG_LIMIT = 10_000;

interface ResponseStore {
  byTabId: Record<string, ShownResponse>;
  wsByTabId: Record<string, ConnectionState<WsMessage>>;
  mqttByTabId: Record<string, ConnectionState<MqttMessage>>;
  setResponse(tabId: string, response: ShownResponse): void;
  /** Forgets the tab's response (a connection error that a new connect replaces). */
  clearResponse(tabId: string): void;
  getResponse(tabId: string): ShownResponse | null;
  setWsState(tabId: string, partial: Partial<ConnectionState<WsMessage>>): void;
  appendWsMessage(tabId: string, dir: 'in' | 'out', data: string): void;
  setWsMessageFormat(tabId: string, messageId: string, format: WsMessage['format']): void;
  setMqttState(tabId: string, partial: Partial<ConnectionState<MqttMessage>>): void;
  appendMqttMessage(tabId: string, message: Omit<MqttMessage, 'ts'>): void;
  reset(): void;
}

const fresh = <M,>(): ConnectionState<M> => ({ connected: false, messages: [] });

function appendBounded<M>(state: ConnectionState<M>, message: M): ConnectionState<M> {
  const messages = [...state.messages, message];
  if (messages.length <= MESSAGE_LOG_LIMIT) return { ...state, messages };
  const over = messages.length - MESSAGE_LOG_LIMIT;
  return { ...state, messages: messages.slice(over), dropped: (state.dropped ?? 0) + over };
}

export const useResponseStore = create<ResponseStore>()((set, get) => ({
  byTabId: {},
  wsByTabId: {},
  mqttByTabId: {},
  setResponse: (tabId, response) =>
    set((s) => ({ byTabId: { ...s.byTabId, [tabId]: response } })),
  clearResponse: (tabId) =>
    set((s) => {
      if (!(tabId in s.byTabId)) return {};
      const byTabId = { ...s.byTabId };
      delete byTabId[tabId];
      return { byTabId };
    }),
  getResponse: (tabId) => get().byTabId[tabId] ?? null,
  setWsState: (tabId, partial) =>
    set((s) => ({ wsByTabId: { ...s.wsByTabId, [tabId]: { ...(s.wsByTabId[tabId] ?? fresh()), ...partial } } })),
  appendWsMessage: (tabId, dir, data) =>
    set((s) => ({
      wsByTabId: {
        ...s.wsByTabId,
        [tabId]: appendBounded(s.wsByTabId[tabId] ?? fresh<WsMessage>(), {
          id: newId(),
          dir,
          data,
          ts: Date.now(),
          format: detectMessageFormat(data),
        }),
      },
    })),
  setWsMessageFormat: (tabId, messageId, format) =>
    set((s) => {
      const st = s.wsByTabId[tabId];
      if (!st) return {};
      return {
        wsByTabId: { ...s.wsByTabId, [tabId]: { ...st, messages: st.messages.map((m) => (m.id === messageId ? { ...m, format } : m)) } },
      };
    }),
  setMqttState: (tabId, partial) =>
    set((s) => ({ mqttByTabId: { ...s.mqttByTabId, [tabId]: { ...(s.mqttByTabId[tabId] ?? fresh()), ...partial } } })),
  appendMqttMessage: (tabId, message) =>
    set((s) => ({
      mqttByTabId: {
        ...s.mqttByTabId,
        [tabId]: appendBounded(s.mqttByTabId[tabId] ?? fresh<MqttMessage>(), { ...message, ts: Date.now() }),
      },
    })),
  reset: () => set({ byTabId: {}, wsByTabId: {}, mqttByTabId: {} }),
}));
