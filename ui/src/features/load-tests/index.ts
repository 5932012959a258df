// Load tests: the load-test tab, its runs and history, and verified targets.
export { useLoadTestRunsStore } from './useLoadTestRunsStore';
export { useVerifiedTargetsStore } from './useVerifiedTargetsStore';
export { openVerifiedTargets, VerifiedTargetsDialogHost } from './components/VerifiedTargetsDialogHost';
export { CounterCards } from './components/RunFigures';
