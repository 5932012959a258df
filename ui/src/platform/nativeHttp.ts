import { invoke } from './invoke';
import type { CommandArgs, HttpResponse } from './commands.gen';

// The program's HTTP client: every request the page sends goes out through
// the native side (no browser CORS, the program's cookie jar and proxy).

export function httpRequest(args: CommandArgs['http_request']): Promise<HttpResponse> {
  return invoke('http_request', args);
}

/** Ends the call sent with `options.requestId`; it then fails as cancelled. */
export function cancelHttpRequest(requestId: string): Promise<void> {
  return invoke('cancel_http_request', { requestId }).then(() => undefined);
}

/** Records natively that this user chose these files here; later sends read them without asking. */
export function allowFileReads(paths: string[]): Promise<void> {
  return invoke('allow_file_reads', { paths }).then(() => undefined);
}
