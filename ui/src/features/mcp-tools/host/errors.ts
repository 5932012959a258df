// The failure of one call, with the class of the failure. Only the message
// reaches the assistant; the code tells the catalogue's failure sites apart.

export type McpToolErrorCode = 'not_ready' | 'not_found' | 'invalid_args' | 'forbidden' | 'failed';

export class McpToolError extends Error {
  readonly code: McpToolErrorCode;
  constructor(code: McpToolErrorCode, message: string) {
    super(message);
    this.name = 'McpToolError';
    this.code = code;
  }
}

export const notReady = (m: string) => new McpToolError('not_ready', m);
export const notFound = (m: string) => new McpToolError('not_found', m);
export const invalidArgs = (m: string) => new McpToolError('invalid_args', m);
export const forbidden = (m: string) => new McpToolError('forbidden', m);
export const failed = (m: string) => new McpToolError('failed', m);

/** The text a failure reaches the assistant as: an error's message, else the thrown value as text. */
export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') return (err as { message: string }).message;
  return String(err);
}
