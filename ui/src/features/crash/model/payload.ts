import { redactSecrets } from '@/services/redact';

// What a crash report holds, and the pure rules that build it: the report is
// the same whether it is sent, copied or shown, and every text that can carry
// a secret passes through the redaction rules first.

export type CrashKind = 'panic' | 'unclean_exit' | 'js';

/** A failure before it is enriched with the installation and account data. */
export interface CrashDraft {
  kind: CrashKind;
  occurredAt: string;
  summary: string;
  location?: string;
  lastStage?: string;
  thread?: string;
  previousExitUnclean?: boolean;
  stack?: string;
  componentStack?: string;
  source?: string;
}

export interface CrashReportPayload {
  kind: CrashKind;
  appVersion: string;
  os: string;
  arch: string;
  webviewVersion?: string;
  accountId: string | null;
  workspaceId: string | null;
  serverHost: string | null;
  summary: string;
  stack?: string;
  logTail: string;
  occurredAt: string;
  metadata: {
    lastStage: string;
    location: string;
    thread: string;
    source: string;
    componentStack: string;
    previousExitUnclean: boolean;
    duplicateCount: number;
    autoSent: boolean;
  };
  comment?: string;
}

export interface Installation {
  os: string;
  arch: string;
  appVersion: string;
  webviewVersion?: string;
}

export interface ReportContext {
  accountId: string | null;
  workspaceId: string | null;
  serverHost: string | null;
}

export const AUTO_SEND_SETTING = 'crash_report_auto_send';
export const LOG_TAIL_MAX_BYTES = 65536;
export const DUPLICATE_WINDOW_MS = 60_000;
export const SUMMARY_MAX_CHARS = 4096;
export const COMMENT_MAX_CHARS = 2000;
/** Errors that say nothing about a fault of ours, or that the reporter itself raised. */
export const IGNORE_PATTERNS: readonly RegExp[] = [/ResizeObserver loop/i, /crashReportService/];
/** The error boundary's source name, and the prefix of the summaries it reports. */
export const RENDER_SOURCE = 'render';
export const RENDER_ERROR_LABEL = 'Render error';

export function buildCrashPayload(
  draft: CrashDraft,
  installation: Installation | null,
  logTail: string,
  context: ReportContext,
): CrashReportPayload {
  const payload: CrashReportPayload = {
    kind: draft.kind,
    appVersion: installation?.appVersion ?? 'unknown',
    os: installation?.os ?? 'unknown',
    arch: installation?.arch ?? 'unknown',
    webviewVersion: installation?.webviewVersion,
    accountId: context.accountId,
    workspaceId: context.workspaceId,
    serverHost: context.serverHost,
    summary: redactSecrets(draft.summary),
    stack: draft.stack === undefined ? undefined : redactSecrets(draft.stack),
    logTail: installation ? redactSecrets(logTail) : '',
    occurredAt: draft.occurredAt,
    metadata: {
      lastStage: draft.lastStage ?? '',
      location: draft.location ?? '',
      thread: draft.thread ?? '',
      source: draft.source ?? '',
      componentStack: redactSecrets(draft.componentStack ?? ''),
      previousExitUnclean: draft.previousExitUnclean ?? false,
      duplicateCount: 0,
      autoSent: false,
    },
  };
  return payload;
}

/** The payload as it is sent from the dialog: with the comment, cut to its limit, when there is one. */
export function withComment(payload: CrashReportPayload, comment: string): CrashReportPayload {
  const cut = comment.slice(0, COMMENT_MAX_CHARS);
  const { comment: _old, ...rest } = payload;
  return cut ? { ...rest, comment: cut } : rest;
}

/** The payload as the user copies it: indented JSON, never with a comment. */
export function reportText(payload: CrashReportPayload): string {
  const { comment: _comment, ...rest } = payload;
  return JSON.stringify(rest, null, 2);
}

/** Host and port of a server address, in lower case; null when it is no URL. */
export function serverHostOf(address: string | null | undefined): string | null {
  if (!address) return null;
  try {
    const host = new URL(address).host.toLowerCase();
    return host || null;
  } catch {
    return null;
  }
}

export function isIgnored(message: string, stack: string | undefined): boolean {
  return IGNORE_PATTERNS.some((p) => p.test(message) || (stack !== undefined && p.test(stack)));
}

export interface UiErrorFacts {
  message: string;
  stack?: string;
  firstFrame: string;
}

export function uiErrorFacts(error: unknown): UiErrorFacts {
  const isError = error instanceof Error;
  const message = isError ? error.message : String(error);
  const stack = isError && typeof error.stack === 'string' ? error.stack : undefined;
  const firstFrame = stack?.split('\n')[1]?.trim() ?? '';
  return { message, stack, firstFrame };
}

export function uiErrorSummary(source: string, message: string): string {
  const prefix = source === RENDER_SOURCE ? RENDER_ERROR_LABEL : 'TypeError';
  return `${prefix}: ${message}`.slice(0, SUMMARY_MAX_CHARS);
}

export function dialogTitle(kind: string): string {
  if (kind === 'panic') return 'Brevane crashed last time';
  if (kind === 'unclean_exit') return 'Brevane did not start correctly last time';
  return 'Something went wrong';
}
