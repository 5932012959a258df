import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerCrashReports } from './crashReportService';
import { CrashReportDialog, StartupNotices } from './index';

/** The crash dialog over every face, and the start-up look for a report left by the last run. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerWorkbenchOverlay({ id: 'crash-report-dialog', Component: CrashReportDialog, place: 'app', order: 90 });
  registerWorkbenchOverlay({ id: 'startup-notices', Component: StartupNotices, place: 'app', order: 5 });
  registerCrashReports(setStartupStep);
}
