import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { BrevaneBridge } from '@/platform/bridge';
import { configureTeamServer } from '@/services/teamServer';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { activeAccount, useAppAuthStore } from '@/features/accounts';
import { installCrashIntake } from '@/services/crashIntake';
import {
  checkPendingCrashReport,
  installCrashReporter,
  dismissReport,
  offerCrashReport,
  reportUiError,
  resetCrashReporterForTests,
  sendFromDialog,
} from './crashReportService';
import { initialCrashReportState, useCrashReportStore } from './useCrashReportStore';
import { CrashReportDialog } from './components/CrashReportDialog';

// A native side with a crash file, a log and a team server behind http_request.
function program(opts: { crash?: boolean; tail?: string; post?: (body: unknown) => { status: number; body: string } } = {}) {
  const state = { crash: opts.crash ?? false, posts: [] as unknown[], settings: {} as Record<string, string> };
  const answers: Record<string, (a: Record<string, unknown>) => unknown> = {
    app_diagnostics: () => ({ os: 'linux', arch: 'x86_64', appVersion: '0.10.0', webviewVersion: '2.44', logPath: '/l/brevane.log' }),
    crash_report_read_log_tail: () => opts.tail ?? '[INFO] started\n',
    crash_report_pending: () =>
      state.crash
        ? { kind: 'panic', occurredAt: '2026-01-02T03:04:05Z', summary: 'panic at src/x.cpp:7: boom', location: 'src/x.cpp:7', lastStage: 'setup:done', thread: 'main', previousExitUnclean: true }
        : null,
    crash_report_discard: () => {
      state.crash = false;
      return null;
    },
    get_settings: (a) => state.settings[a.key as string] ?? null,
    set_settings: (a) => {
      state.settings[a.key as string] = a.value as string;
      return null;
    },
    http_request: (a) => {
      const body = JSON.parse(a.body as string);
      state.posts.push({ url: a.url, headers: a.headers, body });
      return { headers: {}, ...(opts.post ? opts.post(body) : { status: 201, body: '{"id":"r1"}' }) };
    },
  };
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const a = answers[cmd];
    if (!a) throw `Command ${cmd} not found`;
    return a(args);
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
  const called = (cmd: string) => invoke.mock.calls.filter((c) => c[0] === cmd).length;
  return { state, invoke, called };
}

function signIn() {
  useAppAuthStore.setState({
    accounts: [{ id: 'acc-1', accessToken: 'tok-abc', serverBaseUrl: 'http://Team.Example:8443/base' }],
    activeAccountId: 'acc-1',
  });
}

let clock = 1_000_000;

beforeEach(() => {
  clock = 1_000_000;
  resetCrashReporterForTests(() => clock);
  useCrashReportStore.setState({ ...initialCrashReportState });
  useAppAuthStore.setState({ accounts: [], activeAccountId: null });
  useWorkspaceStore.setState({ workspaces: [], activeWorkspaceId: null });
  useNotificationStore.setState({ notification: null });
  configureTeamServer({ activeAccount: () => activeAccount(), userAgent: async () => 'test' });
});
afterEach(() => {
  cleanup();
  delete window.__BREVANE__;
});

// Building a report awaits a few native answers; let them all arrive.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 5));
  });

describe('page errors', () => {
  it('offers the first of a repeated error, counts the repeats in the window, and offers it again after the window', async () => {
    program();
    render(<CrashReportDialog />);
    const err = new Error('cannot read x');
    reportUiError('window.error', err);
    await settle();
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    reportUiError('window.error', err);
    clock += 10_000;
    reportUiError('window.error', err);
    await settle();
    expect(screen.getByText('This error happened 3 times.')).toBeTruthy();
    expect(useCrashReportStore.getState().payload?.metadata.duplicateCount).toBe(0);

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    clock = 1_000_000 + 50_000;
    reportUiError('window.error', err);
    await settle();
    expect(useCrashReportStore.getState().dialogOpen).toBe(false);
    clock = 1_000_000 + 61_000;
    reportUiError('window.error', err);
    await settle();
    expect(useCrashReportStore.getState().dialogOpen).toBe(true);
  });

  it('ignores the resize-observer noise and its own errors; every source but the boundary reads TypeError', async () => {
    program();
    reportUiError('window.error', new Error('resizeobserver LOOP completed with undelivered notifications'));
    const own = new Error('x');
    own.stack = 'Error: x\n    at crashReportService.ts:10';
    reportUiError('window.error', own);
    await settle();
    expect(useCrashReportStore.getState().dialogOpen).toBe(false);

    reportUiError('unhandledrejection', 'rejected: nope');
    await settle();
    expect(useCrashReportStore.getState().payload?.summary).toBe('TypeError: rejected: nope');
    await act(() => dismissReport());
    reportUiError('render', new Error('bad view'), '\n    at Panel');
    await settle();
    const p = useCrashReportStore.getState().payload!;
    expect(p.summary).toBe('Render error: bad view');
    expect(p.metadata).toMatchObject({ source: 'render', componentStack: '\n    at Panel' });
  });
});

describe('installing the reporter', () => {
  it('offers the errors queued before the page loaded, and follows whether an account can send', async () => {
    program();
    window.__brevanePendingErrors = [{ source: 'unhandledrejection', message: 'early boom', at: 1 }];
    installCrashIntake();
    installCrashReporter();
    await settle();
    expect(useCrashReportStore.getState()).toMatchObject({ dialogOpen: true, canSend: false });
    expect(useCrashReportStore.getState().draft).toMatchObject({ summary: 'TypeError: early boom', source: 'unhandledrejection' });
    signIn();
    expect(useCrashReportStore.getState().canSend).toBe(true);
    useAppAuthStore.setState({ activeAccountId: null });
    expect(useCrashReportStore.getState().canSend).toBe(false);
  });
});

describe('the report', () => {
  it('carries the installation, account, server and linked workspace, and no secret in any text', async () => {
    const p = program({ tail: 'GET https://api.x.test/v1?token=zz9 \nAuthorization: Bearer abc.def\n' });
    p.state.settings.sync_link_ws1 = '  srv-ws-9 ';
    signIn();
    useWorkspaceStore.setState({ activeWorkspaceId: 'ws1' });
    const err = new Error('login failed password=hunter2');
    err.stack = 'Error: login failed password=hunter2\n    at f (app.js:1)';
    reportUiError('window.error', err);
    await settle();
    const payload = useCrashReportStore.getState().payload!;
    expect(payload).toMatchObject({
      kind: 'js',
      appVersion: '0.10.0',
      os: 'linux',
      arch: 'x86_64',
      webviewVersion: '2.44',
      accountId: 'acc-1',
      workspaceId: 'srv-ws-9',
      serverHost: 'team.example:8443',
    });
    const text = JSON.stringify(payload);
    for (const secret of ['hunter2', 'zz9', 'abc.def']) expect(text).not.toContain(secret);
    expect(payload.logTail).toContain('[REDACTED]');
  });

  it('without diagnostics or outside the program: "unknown", no webview version, no log tail', async () => {
    const p = program();
    p.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'app_diagnostics') throw 'no';
      if (cmd === 'crash_report_read_log_tail') return 'tail';
      return null;
    });
    reportUiError('window.error', new Error('a'));
    await settle();
    let payload = useCrashReportStore.getState().payload!;
    expect(payload).toMatchObject({ appVersion: 'unknown', os: 'unknown', arch: 'unknown', logTail: '', accountId: null, serverHost: null });
    expect('webviewVersion' in JSON.parse(JSON.stringify(payload))).toBe(false);

    await act(() => dismissReport());
    delete window.__BREVANE__;
    reportUiError('window.error', new Error('b'));
    await settle();
    payload = useCrashReportStore.getState().payload!;
    expect(payload.appVersion).toBe('unknown');
  });

  it('an unfinished start carries the time it was offered', async () => {
    const p = program();
    p.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'crash_report_pending')
        return { kind: 'unclean_exit', occurredAt: '', summary: 'Brevane did not start correctly last time (last stage: setup:db-ready)', location: '', lastStage: 'setup:db-ready', thread: '', previousExitUnclean: true };
      if (cmd === 'crash_report_read_log_tail') return '';
      if (cmd === 'app_diagnostics') return { os: 'linux', arch: 'x86_64', appVersion: '0.10.0', webviewVersion: 'w', logPath: null };
      return null;
    });
    render(<CrashReportDialog />);
    await act(() => checkPendingCrashReport());
    expect(screen.getByText('Brevane did not start correctly last time')).toBeTruthy();
    expect(useCrashReportStore.getState().payload?.occurredAt).toBe(new Date(clock).toISOString());
  });
});

describe('sending and dismissing', () => {
  it('sends a native crash with the comment cut to 2000 characters, then removes the crash file', async () => {
    const p = program({ crash: true });
    signIn();
    render(<CrashReportDialog />);
    await act(() => checkPendingCrashReport());
    expect(screen.getByText('Brevane crashed last time')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('What were you doing? (optional)'), { target: { value: 'x'.repeat(2500) } });
    expect(useCrashReportStore.getState().comment).toHaveLength(2000);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await settle();
    const [post] = p.state.posts as { url: string; headers: Record<string, string>; body: Record<string, unknown> }[];
    expect(post.url).toBe('http://Team.Example:8443/base/api/crash-reports');
    expect(post.headers.Authorization).toBe('Bearer tok-abc');
    expect(post.body).toMatchObject({ kind: 'panic', summary: 'panic at src/x.cpp:7: boom', occurredAt: '2026-01-02T03:04:05Z' });
    expect((post.body.comment as string).length).toBe(2000);
    expect(p.state.crash).toBe(false);
    expect(useCrashReportStore.getState().dialogOpen).toBe(false);
    expect(useNotificationStore.getState().notification?.message).toBe('Crash report sent \u2014 thank you.');
  });

  it('a refused send keeps the dialog open with the server\u2019s message and leaves the crash file', async () => {
    const p = program({ crash: true, post: () => ({ status: 503, body: '{"message":"down for maintenance"}' }) });
    signIn();
    render(<CrashReportDialog />);
    await act(() => checkPendingCrashReport());
    await act(() => sendFromDialog());
    expect(screen.getByRole('alert').textContent).toBe('Failed to send crash report (503): down for maintenance');
    expect(useCrashReportStore.getState()).toMatchObject({ dialogOpen: true, status: 'error' });
    expect(p.state.crash).toBe(true);
  });

  it('closing a page error first offers a native crash that was never shown; closing that removes it', async () => {
    const p = program({ crash: true });
    render(<CrashReportDialog />);
    reportUiError('window.error', new Error('early'));
    await settle();
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    expect(p.called('crash_report_discard')).toBe(0);
    expect(screen.getByText('Brevane crashed last time')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    expect(p.called('crash_report_discard')).toBe(1);
    expect(p.state.crash).toBe(false);
    expect(useCrashReportStore.getState().dialogOpen).toBe(false);
  });

  it('signed out: the dialog only copies, opens the log folder or closes, and nothing is sent even with automatic sending', async () => {
    const p = program({ crash: true });
    useCrashReportStore.setState({ autoSend: true });
    render(<CrashReportDialog />);
    await act(() => checkPendingCrashReport());
    expect(screen.getByText(/Sign in to send this report to Brevane/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    for (const name of ['Copy report', 'Open log folder', 'Close']) expect(screen.getByRole('button', { name })).toBeTruthy();
    expect(p.state.posts).toHaveLength(0);
  });

  it('signed in with automatic sending: no dialog, a notice, and the crash file goes', async () => {
    const p = program({ crash: true });
    signIn();
    useCrashReportStore.setState({ autoSend: true });
    await act(() => checkPendingCrashReport());
    expect(useCrashReportStore.getState().dialogOpen).toBe(false);
    expect((p.state.posts[0] as { body: { metadata: { autoSent: boolean } } }).body.metadata.autoSent).toBe(true);
    expect(useNotificationStore.getState().notification?.message).toBe('A crash report was sent automatically.');
    expect(p.state.crash).toBe(false);
  });

  it('copies the report as indented JSON without the comment', async () => {
    const p = program();
    const copied: string[] = [];
    const base = p.invoke.getMockImplementation()!;
    p.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === 'plugin:clipboard-manager|write_text') {
        copied.push(args.text as string);
        return null;
      }
      return base(cmd, args);
    });
    await act(() => offerCrashReport({ kind: 'js', occurredAt: 't', summary: 's' }));
    useCrashReportStore.getState().setComment('my words');
    render(<CrashReportDialog />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy report' }));
    await waitFor(() => expect(copied).toHaveLength(1));
    expect(copied[0]).toBe(JSON.stringify(JSON.parse(copied[0]), null, 2));
    expect(copied[0]).not.toContain('my words');
    expect(useNotificationStore.getState().notification?.message).toBe('Crash report copied to clipboard.');
  });
});
