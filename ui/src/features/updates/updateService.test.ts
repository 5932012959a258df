import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge, BridgeMessage } from '@/platform/bridge';
import { checkForUpdates, resetUpdaterForTests, runUpdate, UPDATE_PROGRESS_EVENT } from './updateService';
import { initialUpdateState, useUpdateStore } from './useUpdateStore';
import { progressText } from './UpdateToast';

// A native side that answers the update commands from a script and delivers events.
function program(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const subscribers = new Set<(m: BridgeMessage) => void>();
  const emit = (payload: unknown) => {
    for (const s of subscribers) s({ event: UPDATE_PROGRESS_EVENT, payload } as BridgeMessage);
  };
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const a = answers[cmd];
    if (!a) throw `Command ${cmd} not found`;
    return a(args);
  });
  window.__BREVANE__ = {
    shell: 'desktop',
    invoke,
    subscribe: (fn: (m: BridgeMessage) => void) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  } as unknown as BrevaneBridge;
  return { invoke, emit, subscribers };
}

const offer = { version: '0.11.0', notes: '## New', date: '2025-03-01T09:30:00Z' };

beforeEach(() => {
  resetUpdaterForTests();
  useUpdateStore.setState({ ...initialUpdateState });
});
afterEach(() => {
  delete window.__BREVANE__;
});

describe('update checks', () => {
  it('opens the dialog at start, shows the notice on a periodic check unless that version was dismissed', async () => {
    program({ update_check: () => offer });
    await checkForUpdates('startup');
    let s = useUpdateStore.getState();
    expect(s).toMatchObject({ status: 'available', version: '0.11.0', dialogOpen: true, toastOpen: false });
    s.closeDialog();
    await checkForUpdates('periodic');
    expect(useUpdateStore.getState().toastOpen).toBe(true);
    useUpdateStore.getState().dismissToast();
    await checkForUpdates('periodic');
    expect(useUpdateStore.getState().toastOpen).toBe(false);
    program({ update_check: () => ({ ...offer, version: '0.12.0' }) });
    await checkForUpdates('periodic');
    s = useUpdateStore.getState();
    expect(s.toastOpen).toBe(true);
    expect(s.version).toBe('0.12.0');
  });

  it('a failed check during a download keeps the download state, silently, and a retry waits for a new check', async () => {
    const p = program({ update_check: () => Promise.reject('no endpoint') });
    useUpdateStore.setState({ status: 'downloading' });
    await checkForUpdates('periodic');
    expect(useUpdateStore.getState()).toMatchObject({ status: 'downloading', checkError: 'no endpoint' });
    await runUpdate();
    expect(p.invoke).not.toHaveBeenCalledWith('update_download', expect.anything());
  });
});

describe('the update flow', () => {
  it('downloads with progress, saves, installs, and a second start joins the running flow', async () => {
    let finish!: () => void;
    const p = program({
      update_check: () => offer,
      update_download: () =>
        new Promise<null>((resolve) => {
          finish = () => resolve(null);
        }),
      update_install: () => null,
      'plugin:process|restart': () => null,
    });
    await checkForUpdates('startup');
    const first = runUpdate();
    const second = runUpdate();
    await vi.waitFor(() => expect(p.invoke).toHaveBeenCalledWith('update_download', { version: '0.11.0' }));
    p.emit({ version: '0.11.0', downloaded: 1000, total: 5000, attempt: 1, retryInMs: 1200 });
    expect(progressText(useUpdateStore.getState())).toBe('Connection lost, retrying… (attempt 1)');
    p.emit({ version: '0.11.0', downloaded: 2500, total: 5000, attempt: 0, retryInMs: null });
    expect(progressText(useUpdateStore.getState())).toBe('Downloading update… 50%');
    p.emit({ version: '0.9.0', downloaded: 1, total: 2, attempt: 0, retryInMs: null });
    expect(useUpdateStore.getState().progress).toBe(0.5);
    p.emit({ version: '0.11.0', downloaded: 2500, total: null, attempt: 0, retryInMs: null });
    expect(progressText(useUpdateStore.getState())).toBe('Downloading update…');
    finish();
    await Promise.all([first, second]);
    const calls = p.invoke.mock.calls.map((c) => c[0]);
    expect(calls.filter((c) => c === 'update_download')).toHaveLength(1);
    expect(calls.slice(-2)).toEqual(['update_install', 'plugin:process|restart']);
    expect(useUpdateStore.getState().status).toBe('installing');
    expect(p.subscribers.size).toBe(0);
  });

  it('a failed download shows the error form and keeps the native side’s reason for it', async () => {
    const p = program({
      update_check: () => offer,
      update_download: () => Promise.reject('update signature invalid'),
    });
    await checkForUpdates('startup');
    await runUpdate();
    expect(useUpdateStore.getState()).toMatchObject({ status: 'error', error: 'update signature invalid' });
    expect(p.invoke).not.toHaveBeenCalledWith('update_install', expect.anything());
  });
});
