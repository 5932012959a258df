// The crash report area's public face: the reporter the page installs at
// load, its start-up step, the error boundary's entry and the dialog.
export {
  installCrashReporter,
  registerCrashReports,
  reportUiError,
  checkPendingCrashReport,
} from './crashReportService';
export { RENDER_SOURCE } from './model/payload';
export { useCrashReportStore } from './useCrashReportStore';
import { lazyView } from '@/components/lazyView';

/** The crash dialog: its code loads when it is first drawn (it is not part of the first frame). */
export const CrashReportDialog = lazyView(() => import('./components/CrashReportDialog'), 'CrashReportDialog');

/** The start-up notices over every face. */
export const StartupNotices = lazyView(() => import('./components/StartupNotices'), 'StartupNotices');
