import type { BridgeMessage } from './bridge';

// Incremental reader of a server-sent-event stream: feed it decoded text as it
// arrives, it hands out every complete message's data field joined by "\n".
export class SseParser {
  private buffer = '';

  constructor(private readonly onData: (data: string) => void) {}

  push(chunk: string): void {
    this.buffer += chunk.replace(/\r\n?/g, '\n');
    let end: number;
    while ((end = this.buffer.indexOf('\n\n')) >= 0) {
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      const data: string[] = [];
      for (const line of block.split('\n')) {
        if (line === '' || line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? '' : line.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'data') data.push(value);
      }
      if (data.length > 0) this.onData(data.join('\n'));
    }
  }
}

/** Turns one stream message into an event, or null when it is not one. */
export function parseEventData(data: string): BridgeMessage | null {
  try {
    const msg = JSON.parse(data) as unknown;
    if (msg && typeof msg === 'object' && typeof (msg as BridgeMessage).event === 'string') {
      return { event: (msg as BridgeMessage).event, payload: (msg as BridgeMessage).payload ?? null };
    }
  } catch {
    // A malformed message is dropped; the stream goes on.
  }
  return null;
}
