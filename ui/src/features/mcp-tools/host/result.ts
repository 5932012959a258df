// How a tool's value becomes its answer, and the caps that keep one answer small.

export const MASK = '***';
export const RESULT_TEXT_LIMIT = 100_000;
export const TEXT_CAP = 65_536;

export interface ToolResult {
  content: { type: 'text'; text: string }[];
  structuredContent?: unknown;
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return '';
  }
}

export function toolResult(value: unknown): ToolResult {
  let text: string | undefined;
  try {
    text = JSON.stringify(value, null, 2);
  } catch {
    text = undefined;
  }
  // What JSON can hold, the indented text shows: one serialisation tells both.
  const serialisable = text !== undefined;
  if (!text) text = plainText(value);
  if (text.length > RESULT_TEXT_LIMIT) return { content: [{ type: 'text', text: `${text.slice(0, RESULT_TEXT_LIMIT)}\n...<truncated>` }] };
  const out: ToolResult = { content: [{ type: 'text', text }] };
  if (serialisable) out.structuredContent = value;
  return out;
}

/** A result that is only text (a reference document), without a structured copy. */
export const textResult = (text: string): ToolResult => ({ content: [{ type: 'text', text }] });

export function capText(text: string | null | undefined): { text: string; truncated: boolean } {
  if (!text) return { text: '', truncated: false };
  if (text.length <= TEXT_CAP) return { text, truncated: false };
  return { text: text.slice(0, TEXT_CAP), truncated: true };
}

/** The text parts of a result joined by line breaks (prompts and resources embed tool results so). */
export const resultText = (r: ToolResult): string => r.content.map((c) => c.text).join('\n');
