import { useHistoryStore, type NewHistoryEntry } from '@/stores/useHistoryStore';
import { historyService, historyWritesSettled } from './historyService';
import { entryToAddArgs, historyRowToEntry, maskSend, sentKind, type HistorySecrets } from './model/historyEntries';
import { showNotification } from '@/stores/useNotificationStore';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

// Records sends of the request pipeline in memory and, for a send that
// belongs to a workspace, in the device-local store. Secrets are masked before
// either copy is made, so neither the lists nor the database hold them.

/** The request as it was passed to `http_request`. */
export interface SentRequest {
  method: string;
  url: string;
  headers?: Record<string, string> | null;
  body?: string | null;
  /** The request kind when it is not plain HTTP ("graphql", "grpc"), so history reopens it as such. */
  protocol?: string | null;
}

/** The parts of `http_request`'s answer that history keeps. */
export interface SentResponse {
  status: number;
  headers?: Record<string, string> | null;
  body: string;
  elapsedMs: number;
  size: number;
}

function withKind(entry: NewHistoryEntry, protocol: string | null | undefined): void {
  const kind = sentKind(protocol);
  if (kind) entry.protocol = kind;
}

function store(workspaceId: string | null | undefined, id: string, entry: NewHistoryEntry): Promise<void> {
  if (!workspaceId) return Promise.resolve();
  // A failure to store never disturbs the send; the in-memory entry stays
  // for this session, and the user is told it was not stored.
  return historyService.addHistory(entryToAddArgs(id, workspaceId, entry)).then(
    () => undefined,
    (err: unknown) => {
      console.warn('Failed to store history entry:', err);
      showNotification(`This request was not stored in history: ${errorText(err)}. It is shown until Brevane is restarted.`, 'error');
    },
  );
}

export { historyWritesSettled };

/**
 * Records a send that produced a response; answers the entry id once the
 * store call settled. The in-memory entry is in place before the first
 * await: a caller that does not wait for the store already finds it there.
 */
export async function recordSentRequest(
  workspaceId: string | null | undefined,
  request: SentRequest,
  response: SentResponse,
  known?: HistorySecrets,
): Promise<string> {
  const { request: req, mask, maskResponseHeaders } = maskSend(request, known);
  const entry: NewHistoryEntry = {
    request: req,
    response: {
      status: response.status,
      headers: maskResponseHeaders(response.headers),
      body: mask(response.body ?? ''),
      elapsed_ms: response.elapsedMs,
      size: response.size,
    },
  };
  withKind(entry, request.protocol);
  const id = useHistoryStore.getState().addEntry(entry);
  await store(workspaceId, id, entry);
  return id;
}

/** Records a send that failed after its request was resolved; `message` is the error the user sees. */
export async function recordFailedRequest(
  workspaceId: string | null | undefined,
  method: string,
  url: string,
  headers: Record<string, string> | null | undefined,
  body: string | null | undefined,
  message: string,
  known?: HistorySecrets,
  protocol?: string | null,
): Promise<string> {
  const { request: req, mask } = maskSend({ method, url, headers, body }, known);
  const text = mask(message);
  const entry: NewHistoryEntry = { request: req, response: { status: 0, headers: {}, body: text, elapsed_ms: 0, size: 0, error: text } };
  withKind(entry, protocol);
  const id = useHistoryStore.getState().addEntry(entry);
  await store(workspaceId, id, entry);
  return id;
}

/** One entry point for the pipeline: a response or the error text of a failed send. */
export function recordHistory(
  workspaceId: string | null | undefined,
  request: SentRequest,
  outcome: { response: SentResponse } | { error: string },
  known?: HistorySecrets,
): Promise<string> {
  if ('response' in outcome) return recordSentRequest(workspaceId, request, outcome.response, known);
  return recordFailedRequest(workspaceId, request.method, request.url, request.headers, request.body, outcome.error, known, request.protocol);
}

/** Loads the 100 newest rows of a workspace into the in-memory history; a failure leaves the entries as they were. */
export async function loadWorkspaceHistory(workspaceId: string): Promise<void> {
  const rows = await historyService.loadHistory(workspaceId);
  useHistoryStore.getState().loadEntries(rows.map(historyRowToEntry));
}
