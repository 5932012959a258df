/// <reference lib="webworker" />
import { guestSource, hostHelpers, runGuest } from '@/services/scriptEngine';
import codeGuest from './codeGuest.js?raw';

// Runs a code tab's script off the page, in a fresh runtime of the script
// engine: the script sees the language's built-ins and its console, and
// nothing of this worker or the web platform.

const SOURCE = guestSource(codeGuest);

self.onmessage = async (e: MessageEvent<{ code: string; limitMs: number }>) => {
  const code = String(e.data?.code ?? '');
  const limitMs = Number(e.data?.limitMs) || 5000;
  const lines: string[] = [];
  const end = await runGuest(
    SOURCE,
    {
      calls: {
        ...hostHelpers.calls,
        code: () => code,
        line: (text) => void lines.push(text),
      },
      asyncCalls: hostHelpers.asyncCalls,
    },
    { timeLimitMs: limitMs },
  );
  if (end.kind === 'error') lines.push(`✗ Error: ${end.message}`);
  (self as unknown as Worker).postMessage({ lines, timedOut: end.kind === 'timeout' });
};
