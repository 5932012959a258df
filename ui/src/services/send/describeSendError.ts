// The message a user sees for a send that failed, from the native client's
// error text: a few known causes in plain words, anything else as it came.

import { BridgeError } from '@/platform/bridge';

export function describeSendError(error: unknown, url: string): string {
  // The program refused the page itself: that is no answer of the user's server.
  if (error instanceof BridgeError) return error.message;
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : error == null ? '' : String(error);
  const lower = text.toLowerCase();
  const has = (...words: string[]) => words.some((w) => lower.includes(w));
  if (has('connection refused', 'failed to connect'))
    return `Failed to connect to ${url}. Server unreachable or not responding (connection refused).`;
  if (has('connection reset', 'reset by peer')) return `Connection to ${url} was reset by the server.`;
  if (has('timeout', 'timed out')) return `Request to ${url} timed out. Server did not respond in time.`;
  if (has('dns', 'not resolve', 'getaddrinfo')) return `Could not resolve server for ${url}. Check the address (DNS error).`;
  if (has('ssl', 'certificate', 'tls')) return `Security error connecting to ${url}. ${text}`;
  if (has('error sending request') && url !== '') {
    const m = /for url\s*\([^)]*\)\s*:([\s\S]*)$/i.exec(text);
    const detail = m ? m[1].trim() : '';
    return detail ? `Failed to send request to ${url}. ${detail}` : `Failed to send request to ${url}.`;
  }
  if (text !== '') return `Request error to ${url}: ${text}`;
  return `Failed to send request to ${url}.`;
}
