import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerCrashReports } from './crashReportService';

/** The start-up look for a crash report left by the last run. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerCrashReports(setStartupStep);
}
