import { invoke } from '@/platform/invoke';
import type { AppDiagnostics, CrashReport } from '@/platform/commands.gen';

// The native crash-report commands, one function each.

export const crashApi = {
  diagnostics: () => invoke<AppDiagnostics>('app_diagnostics'),
  pending: () => invoke<CrashReport | null>('crash_report_pending'),
  readLogTail: (maxBytes: number) => invoke<string>('crash_report_read_log_tail', { maxBytes }),
  discard: () => invoke<null>('crash_report_discard'),
  revealLog: () => invoke<null>('crash_report_reveal_log'),
};
