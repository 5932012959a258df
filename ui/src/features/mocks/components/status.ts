import type { MockRuntimeStatus } from '../api';

export const statusColor = (s: MockRuntimeStatus['status'] | undefined) =>
  s === 'running'
    ? 'var(--color-status-success)'
    : s === 'starting'
      ? 'var(--color-status-warning)'
      : s === 'crashed' || s === 'error'
        ? 'var(--color-status-error)'
        : 'var(--color-text-muted)';

export const statusLabel = (s: MockRuntimeStatus['status'] | undefined) =>
  s === 'running' ? 'Running' : s === 'starting' ? 'Starting…' : s === 'crashed' ? 'Crashed' : s === 'error' ? 'Error' : 'Stopped';

/** Where the mock answers on this machine, while its runner has a port. */
export const localUrl = (runtime: MockRuntimeStatus | undefined): string | null => (runtime?.port != null ? `http://localhost:${runtime.port}` : null);
