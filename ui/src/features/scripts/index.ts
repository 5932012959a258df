export {
  runGlobalScript,
  runPreRequestScript,
  runPostResponseScript,
  setScriptEngine,
  warmScriptSandbox,
  SCRIPT_TIME_LIMIT_MS,
  CANCELLED,
  type ScriptContext,
  type RunOptions,
  type PostScriptResult,
} from './sandbox';
export type { RequestView, ResponseInput, TestResult, LogFn } from './model/scriptApi';
export { rewritePmPrefix } from './model/rewrite';
export { convertPmPaste } from './convertPmPaste';
export { inPageEngineForTests } from './model/inPageEngine';
export { findUnsupported } from './model/scriptSupport';
