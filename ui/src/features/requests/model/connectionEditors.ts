// Rules of the WebSocket and MQTT editors that do not draw anything: the
// message format guess, saved-message ids, and settings that older tabs kept
// in their editor state.

export type MessageFormat = 'text' | 'json' | 'html' | 'xml';

/** The format of a message being written, or null when the text is blank (no change). */
export function detectBodyFormat(body: string): MessageFormat | null {
  const t = (body ?? '').trim();
  if (!t) return null;
  if (t[0] === '{' || t[0] === '[') {
    try {
      JSON.parse(t);
      return 'json';
    } catch {
      return 'text';
    }
  }
  if (t[0] === '<') {
    const head = t.slice(0, 200).toLowerCase();
    return head.includes('<html') || head.includes('<!doctype html') ? 'html' : 'xml';
  }
  return 'text';
}

export interface SavedMessage {
  id: string;
  name: string;
  content: string;
}

const randomId = () => (typeof crypto !== 'undefined' && crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`);

export function newSavedMessageId(now = Date.now()): string {
  return `sm_${now}_${Math.random().toString(36).slice(2, 9)}`;
}

/** Gives every message an id of its own; answers null when nothing had to change. */
export function normalizeSavedMessages(list: unknown): SavedMessage[] | null {
  if (!Array.isArray(list)) return null;
  const seen = new Set<string>();
  let changed = false;
  const out = list.map((raw) => {
    const m = (raw ?? {}) as Partial<SavedMessage>;
    let id = typeof m.id === 'string' && m.id !== '' ? m.id : '';
    if (!id || seen.has(id)) {
      id = `sm_${randomId()}`;
      changed = true;
    }
    seen.add(id);
    return { id, name: typeof m.name === 'string' ? m.name : '', content: typeof m.content === 'string' ? m.content : '' };
  });
  return changed ? out : null;
}

const LEGACY: Record<string, Record<string, string>> = {
  websocket: { wsAutoReconnect: 'autoReconnect', wsReconnectInterval: 'reconnectIntervalMs', wsMessageType: 'messageType' },
  mqtt: { mqttClientId: 'clientId' },
};

/**
 * Moves settings that older tabs kept in `meta` to the tab's settings: a legacy
 * value becomes the setting unless the tab sets that key already, and the
 * legacy key goes in any case. Answers null when there was nothing to move.
 */
export function moveLegacySettings(
  kind: string,
  meta: Record<string, unknown> | undefined,
  settings: Record<string, unknown> | undefined,
): { meta: Record<string, unknown>; settings: Record<string, unknown> | undefined } | null {
  const map = LEGACY[kind];
  if (!map || !meta) return null;
  const keys = Object.keys(map).filter((k) => Object.prototype.hasOwnProperty.call(meta, k));
  if (keys.length === 0) return null;
  const nextMeta = { ...meta };
  const nextSettings: Record<string, unknown> = { ...(settings ?? {}) };
  for (const legacy of keys) {
    const value = nextMeta[legacy];
    delete nextMeta[legacy];
    const key = map[legacy];
    const usable = typeof value === 'boolean' || (typeof value === 'number' && Number.isFinite(value)) || (typeof value === 'string' && value !== '');
    if (usable && nextSettings[key] == null) nextSettings[key] = value;
  }
  return { meta: nextMeta, settings: Object.keys(nextSettings).length ? nextSettings : undefined };
}
