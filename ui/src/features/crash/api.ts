import { invoke } from '@/platform/invoke';

// The native crash-report commands, one function each.

export const crashApi = {
  diagnostics: () => invoke('app_diagnostics'),
  pending: () => invoke('crash_report_pending'),
  readLogTail: (maxBytes: number) => invoke('crash_report_read_log_tail', { maxBytes }),
  discard: () => invoke('crash_report_discard'),
  revealLog: () => invoke('crash_report_reveal_log'),
  startupNotices: () => invoke('startup_notices'),
};
