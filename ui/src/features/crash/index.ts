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
export { CrashReportDialog } from './components/CrashReportDialog';
