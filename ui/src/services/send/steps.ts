import type { LogFn, RequestView, ResponseInput, RunOptions, ScriptContextLike, TestResultLike } from './types';
import { plainSubstitute } from './substitute';
import type { HttpResponse } from '@/platform/commands.gen';

// The steps of a send that belong to other areas. Each starts as a step that
// does nothing (or the least that keeps a send right) and is filled by its
// area when that area loads: the scripts by the script sandbox, the vault
// values by the vault, OAuth 2.0 tokens by the OAuth area, the team-server
// token refresh by the accounts area and the history entries by the history.

// The records of a send for history come with every secret already masked:
// the pipeline alone knows which values were secret.
export interface SentRecord {
  workspaceId: string | null;
  request: { method: string; url: string; headers: Record<string, string>; body?: string; formData?: unknown[] };
  /** The request kind sent: "http", "graphql" or "grpc". */
  protocol: string;
  response: HttpResponse;
}
export interface FailedRecord {
  workspaceId: string | null;
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
  protocol: string;
  error: string;
}

/** The answer of an HTTP call, as the native side writes it. */
export type { HttpResponse };

export interface SendSteps {
  /** Fresh vault values of a workspace, as "vault:key" and "vault:name.key". */
  reloadVaultValues(workspaceId: string | null): Promise<Record<string, string>>;
  /** The Authorization value of an OAuth 2.0 profile, or null. */
  resolveOAuth2Header(profileId: string, vars: Record<string, string>): Promise<string | null>;
  /** After a 401: a refreshed Authorization value for the profile, or null to keep the first answer. */
  refreshOAuth2Header(profileId: string, vars: Record<string, string>): Promise<string | null>;
  /** After a 401: whether the URL is the team server's, whose token the accounts area then refreshes. */
  refreshAppTokenFor(url: string): Promise<void>;
  runGlobalScript(script: string, log: LogFn, ctx: ScriptContextLike | null, opts: RunOptions): Promise<Record<string, unknown>>;
  runPreRequestScript(
    script: string,
    request: RequestView,
    log: LogFn,
    global: Record<string, unknown>,
    ctx: ScriptContextLike | null,
    opts: RunOptions,
  ): Promise<RequestView>;
  runPostResponseScript(
    script: string,
    request: RequestView,
    response: ResponseInput,
    log: LogFn,
    global: Record<string, unknown>,
    ctx: ScriptContextLike | null,
    opts: RunOptions,
  ): Promise<{ modifiedResponse: { status: number; headers: Record<string, string>; body: string }; testResults: TestResultLike[]; global: Record<string, unknown> }>;
  recordSentRequest(record: SentRecord): Promise<void>;
  recordFailedRequest(record: FailedRecord): Promise<void>;
  substitute(text: string, vars: Record<string, string>): string;
  /**
   * A send named local files that were not chosen on this machine, and the native side refused
   * it: whether the user allows reading them (the answer records the choice natively). The
   * import area asks; without it nothing is allowed.
   */
  confirmFileReads(tab: { id: string; collectionId?: string; name: string }, paths: string[]): Promise<boolean>;
  /** The workspace's name and settings, for the workspace level of request settings. */
  getWorkspace(workspaceId: string | null): { name?: string; settings?: Record<string, Record<string, unknown> | undefined> | null } | null;
}

const noScripts = 'the script sandbox is not loaded';

export const sendSteps: SendSteps = {
  reloadVaultValues: async () => ({}),
  resolveOAuth2Header: async () => null,
  refreshOAuth2Header: async () => null,
  refreshAppTokenFor: async () => {},
  runGlobalScript: async (_s, log) => {
    log('error', 'Global script error:', noScripts);
    return {};
  },
  runPreRequestScript: async (_s, request, log) => {
    log('error', 'Pre-request script error:', noScripts);
    return request;
  },
  runPostResponseScript: async (_s, _r, response, log, global) => {
    log('error', 'Post-response script error:', noScripts);
    return { modifiedResponse: { status: response.status, headers: response.headers, body: response.body }, testResults: [], global };
  },
  recordSentRequest: async () => {},
  recordFailedRequest: async () => {},
  substitute: (text, vars) => plainSubstitute(text, vars),
  getWorkspace: () => null,
  confirmFileReads: async () => false,
};

export function configureSendSteps(next: Partial<SendSteps>): void {
  Object.assign(sendSteps, next);
}

