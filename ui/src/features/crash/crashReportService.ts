import { writeText } from '@/platform/clipboard';
import { crashEntries, onCrashEntry } from '@/services/crashIntake';
import { settingsService } from '@/services/settingsService';
import { apiCall, readSyncLink } from '@/services/teamServer';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { activeAccount, defaultServerAddress, useAppAuthStore } from '@/features/accounts';
import { crashApi } from './api';
import {
  AUTO_SEND_SETTING,
  COMMENT_MAX_CHARS,
  DUPLICATE_WINDOW_MS,
  LOG_TAIL_MAX_BYTES,
  buildCrashPayload,
  isIgnored,
  reportText,
  serverHostOf,
  uiErrorFacts,
  uiErrorSummary,
  withComment,
  type CrashDraft,
  type CrashReportPayload,
  type Installation,
  type ReportContext,
} from './model/payload';
import { useCrashReportStore } from './useCrashReportStore';

// Collects the failures worth a report (a native crash in the previous run, a
// start that never finished, an uncaught error of this page), builds one
// report for each and either sends it on its own or offers it in the dialog.
//
// A native crash file is removed only once a report of it was sent or
// dismissed: closing the report of a page error first offers a native crash
// that is still waiting, instead of removing it unseen.

type StepSetter = (name: string, run: () => Promise<void> | void) => void;

let installed = false;
let lastFingerprint: string | null = null;
let lastFingerprintAt = 0;
let now: () => number = () => Date.now();

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isoNow = () => new Date(now()).toISOString();
const accountIsActive = () => activeAccount() !== null;

/** Once, when the page's script loads: takes over the page's errors and follows the sign-in state. */
export function installCrashReporter(): void {
  if (installed) return;
  installed = true;
  settingsService
    .getSetting(AUTO_SEND_SETTING)
    .then((v) => useCrashReportStore.getState().setAutoSend(v === '1'))
    .catch(() => {});
  // The errors the page's early handler queued were taken over by the intake
  // with their own source; later ones arrive through the window function.
  const early = crashEntries();
  let seen = early.length;
  for (const entry of early) reportUiError(entry.source, entry.message);
  onCrashEntry((all) => {
    for (; seen < all.length; seen++) {
      const entry = all[seen];
      reportUiError(entry.source === 'unhandledrejection' ? 'unhandledrejection' : 'window.error', entry.message);
    }
  });
  useCrashReportStore.getState().setCanSend(accountIsActive());
  useAppAuthStore.subscribe((s, prev) => {
    const active = s.accounts.some((a) => a.id === s.activeAccountId);
    const was = prev.accounts.some((a) => a.id === prev.activeAccountId);
    if (active && !was) useCrashReportStore.getState().setCanSend(true);
    else if (!active) useCrashReportStore.getState().setCanSend(false);
  });
}

/** Puts the pending native report's check into its place at the end of the start-up chain. */
export function registerCrashReports(setStartupStep: StepSetter): void {
  setStartupStep('pendingCrashReport', checkPendingCrashReport);
}

/** Offers what the native side kept of the previous run, if anything. Never throws. */
export async function checkPendingCrashReport(): Promise<void> {
  if (!settingsService.isDesktopShell()) return;
  try {
    const report = await crashApi.pending();
    if (!report) return;
    await offerCrashReport({
      kind: report.kind,
      occurredAt: report.occurredAt || isoNow(),
      summary: report.summary,
      location: report.location,
      lastStage: report.lastStage,
      thread: report.thread,
      previousExitUnclean: report.previousExitUnclean,
    });
  } catch {
    // A report that cannot be read is not offered.
  }
}

/** An uncaught error of the page (or one the error boundary caught while drawing). */
export function reportUiError(source: string, error: unknown, componentStack?: string): void {
  const { message: text, stack, firstFrame } = uiErrorFacts(error);
  if (isIgnored(text, stack)) return;
  const fingerprint = `${source}:${text}:${firstFrame}`;
  const at = now();
  const store = useCrashReportStore.getState();
  if (fingerprint === lastFingerprint && at - lastFingerprintAt < DUPLICATE_WINDOW_MS) {
    if (store.dialogOpen) store.bumpDuplicateCount();
    return;
  }
  lastFingerprint = fingerprint;
  lastFingerprintAt = at;
  if (store.dialogOpen) {
    store.bumpDuplicateCount();
    return;
  }
  void offerCrashReport({
    kind: 'js',
    occurredAt: isoNow(),
    summary: uiErrorSummary(source, text),
    stack,
    componentStack: componentStack ?? undefined,
    source,
  });
}

async function installationAndLog(): Promise<{ installation: Installation | null; logTail: string }> {
  if (!settingsService.isDesktopShell()) return { installation: null, logTail: '' };
  try {
    const [d, tail] = await Promise.all([crashApi.diagnostics(), crashApi.readLogTail(LOG_TAIL_MAX_BYTES)]);
    return { installation: { os: d.os, arch: d.arch, appVersion: d.appVersion, webviewVersion: d.webviewVersion }, logTail: tail };
  } catch {
    return { installation: null, logTail: '' };
  }
}

async function reportContext(): Promise<ReportContext> {
  const account = activeAccount();
  let workspaceId: string | null = null;
  const active = useWorkspaceStore.getState().activeWorkspaceId;
  if (active) workspaceId = await readSyncLink(active).catch(() => null);
  return {
    accountId: account?.id ?? null,
    workspaceId,
    serverHost: account ? serverHostOf(account.serverBaseUrl || defaultServerAddress()) : null,
  };
}

export async function buildReport(draft: CrashDraft): Promise<CrashReportPayload> {
  const [{ installation, logTail }, context] = await Promise.all([installationAndLog(), reportContext()]);
  return buildCrashPayload(draft, installation, logTail, context);
}

export async function offerCrashReport(draft: CrashDraft): Promise<void> {
  const payload = await buildReport(draft);
  const store = useCrashReportStore.getState();
  const signedIn = accountIsActive();
  store.setCanSend(signedIn);
  if (store.autoSend && signedIn) {
    payload.metadata.autoSent = true;
    try {
      await sendCrashReport(payload);
      showNotification('A crash report was sent automatically.', 'info');
      await afterReport(draft);
    } catch {
      useCrashReportStore.getState().openWithPayload(payload, draft);
    }
    return;
  }
  store.openWithPayload(payload, draft);
}

/** Posts a report to the signed-in account's team server; answers the id the server gave it. */
export async function sendCrashReport(payload: CrashReportPayload): Promise<string | undefined> {
  const result = await apiCall<{ id?: unknown; message?: unknown }>('POST', '/api/crash-reports', payload);
  if (result.status < 200 || result.status > 299) {
    const m = result.data?.message;
    throw new Error(`Failed to send crash report (${result.status})${typeof m === 'string' && m ? `: ${m}` : ''}`);
  }
  return typeof result.data?.id === 'string' ? result.data.id : undefined;
}

export async function discardPendingCrash(): Promise<void> {
  if (!settingsService.isDesktopShell()) return;
  await crashApi.discard().catch(() => {});
}

// After a report was sent or dismissed: a native report's file goes; a page
// error's report leaves the file and offers it, when one is still waiting.
async function afterReport(draft: CrashDraft | null): Promise<void> {
  if (draft?.kind === 'js') await checkPendingCrashReport();
  else await discardPendingCrash();
}

/** "Send" in the dialog. */
export async function sendFromDialog(): Promise<void> {
  const { payload, draft, comment } = useCrashReportStore.getState();
  if (!payload) return;
  const store = useCrashReportStore.getState();
  store.setStatus('sending');
  try {
    await sendCrashReport(withComment(payload, comment));
  } catch (e) {
    useCrashReportStore.getState().setStatus('error', message(e));
    return;
  }
  useCrashReportStore.getState().setStatus('sent');
  showNotification('Crash report sent \u2014 thank you.', 'success');
  useCrashReportStore.getState().close();
  await afterReport(draft);
}

/** "Don't send", "Close" and closing the dialog. */
export async function dismissReport(): Promise<void> {
  const { draft, status } = useCrashReportStore.getState();
  if (status === 'sending') return;
  useCrashReportStore.getState().close();
  await afterReport(draft);
}

export async function copyReport(): Promise<void> {
  const { payload } = useCrashReportStore.getState();
  if (!payload) return;
  try {
    await writeText(reportText(payload));
    showNotification('Crash report copied to clipboard.', 'info');
  } catch {
    showNotification('Could not copy to clipboard.', 'error');
  }
}

export async function revealLog(): Promise<void> {
  if (!settingsService.isDesktopShell()) return;
  try {
    await crashApi.revealLog();
  } catch (e) {
    showNotification(`Could not open the log folder: ${message(e)}`, 'error');
  }
}

export function setAutoSendSetting(flag: boolean): void {
  useCrashReportStore.getState().setAutoSend(flag);
  settingsService.setSetting(AUTO_SEND_SETTING, flag ? '1' : '0').catch(() => {});
}

export function setCommentText(text: string): void {
  useCrashReportStore.getState().setComment(text.slice(0, COMMENT_MAX_CHARS));
}

/** Test seam: forget the module state and use another clock. */
export function resetCrashReporterForTests(clock: () => number = () => Date.now()): void {
  installed = false;
  lastFingerprint = null;
  lastFingerprintAt = 0;
  now = clock;
}
