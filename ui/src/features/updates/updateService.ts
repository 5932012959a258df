import { updatesApi } from './api';
import { listen, type UnlistenFn } from '@/platform/events';
import { isUpdateBusy, useUpdateStore } from './useUpdateStore';

// When to look for updates and the flow that downloads, saves the user's
// work and installs. Nothing here throws: failures land in the store.

export const UPDATE_CHECK_INTERVAL_MS = 7_200_000;
export const UPDATE_PROGRESS_EVENT = 'brevane://update-progress';

interface UpdateInfo {
  version: string;
  notes: string | null;
  date: string | null;
}

interface UpdateProgress {
  version: string;
  downloaded: number;
  total: number | null;
  attempt: number;
  retryInMs: number | null;
}

export interface UpdateHooks {
  /** Saves the user's work before the install (the window close sequence's save steps). */
  flushBeforeClose: () => Promise<void>;
  /** Refreshes every signed-in account's server information. */
  refreshServerInfo: () => Promise<void>;
}

let hooks: UpdateHooks = { flushBeforeClose: async () => {}, refreshServerInfo: async () => {} };
let lastCheckedVersion: string | null = null;
let started = false;
let running: Promise<void> | null = null;

export function setUpdateHooks(next: Partial<UpdateHooks>): void {
  hooks = { ...hooks, ...next };
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function checkForUpdates(origin: 'startup' | 'periodic'): Promise<void> {
  const store = useUpdateStore;
  const noted = store.getState().status;
  store.setState({ status: 'checking' });
  try {
    const info = await (updatesApi.check() as Promise<UpdateInfo | null>);
    if (info) {
      lastCheckedVersion = info.version;
      store.setState({
        status: 'available',
        version: info.version,
        notes: info.notes,
        publishedAt: info.date,
        checkError: null,
      });
      const s = store.getState();
      if (origin === 'startup') store.setState({ dialogOpen: true, toastOpen: false });
      else if (!s.dialogOpen && info.version !== s.toastDismissedVersion) store.setState({ toastOpen: true });
    } else {
      lastCheckedVersion = null;
      store.setState({ status: 'idle', checkError: null });
    }
  } catch (e) {
    lastCheckedVersion = null;
    store.setState({ status: isUpdateBusy(noted) ? noted : 'idle', checkError: message(e) });
  }
}

export function startUpdater(): void {
  if (started) return;
  started = true;
  updatesApi.appVersion()
    .then((v) => useUpdateStore.setState({ currentVersion: v }))
    .catch(() => {});
  updatesApi.cleanup().catch(() => {});
  void checkForUpdates('startup');
  setInterval(() => {
    if (isUpdateBusy(useUpdateStore.getState().status)) return;
    void checkForUpdates('periodic');
    hooks.refreshServerInfo().catch(() => {});
  }, UPDATE_CHECK_INTERVAL_MS);
}

/** Download, save and install the last offered version; a second call while one runs joins it. */
export function runUpdate(): Promise<void> {
  running ??= doRunUpdate().finally(() => {
    running = null;
  });
  return running;
}

async function doRunUpdate(): Promise<void> {
  const version = lastCheckedVersion;
  if (!version) return;
  const store = useUpdateStore;
  store.setState({ status: 'downloading', progress: null, retry: null, error: null });
  let unlisten: UnlistenFn | null = null;
  try {
    unlisten = await listen<UpdateProgress>(UPDATE_PROGRESS_EVENT, ({ payload }) => {
      if (payload.version !== version) return;
      store.setState({
        progress: payload.total != null && payload.total > 0 ? payload.downloaded / payload.total : null,
        retry: payload.retryInMs != null ? { attempt: payload.attempt, inMs: payload.retryInMs } : null,
      });
    });
    await updatesApi.download(version);
    store.setState({ status: 'saving' });
    await hooks.flushBeforeClose().catch(() => {});
    store.setState({ status: 'installing' });
    await updatesApi.install(version);
    await updatesApi.restart().catch(() => {});
  } catch (e) {
    store.setState({ status: 'error', error: message(e) });
  } finally {
    unlisten?.();
  }
}

/** Test seam: forget the module state between tests. */
export function resetUpdaterForTests(): void {
  lastCheckedVersion = null;
  started = false;
  running = null;
}
