// Load tests: the load-test tab, its runs and history, and verified targets;
// the assistant's tools run saved load tests through the same run store.
export { useLoadTestRunsStore, END_STATES, subscribeLoadTestEvents, type RunEntry } from './useLoadTestRunsStore';
export { useVerifiedTargetsStore } from './useVerifiedTargetsStore';
export { openVerifiedTargets, VerifiedTargetsDialogHost } from './components/VerifiedTargetsDialogHost';
export { CounterCards } from './components/RunFigures';
export { reportPath, type LoadTestConfig } from './api';
export { noteRunStart, saveEndedRun } from './historyService';
export { planFromNode } from './planFromTree';
export { checkPlan, maskPlan, newPlan, planTargets, planText, readPlan, writePlanValue, type Plan, type Step } from './model/plan';
export { metaOf as loadTestSettingsOf, SCENARIOS as LOAD_SCENARIOS, toItemData as loadTestItemData } from './model/tabData';
export { hostOf, isPrivateHost } from './model/hosts';
export type { Snapshot, Verdict } from './model/snapshot';
