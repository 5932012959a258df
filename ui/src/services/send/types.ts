// Shapes the pipeline shares with the scripts it runs, declared here so the
// pipeline does not depend on the script sandbox's own module.

export type LogFn = (level: string, ...values: unknown[]) => void;
export interface RequestView {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: unknown;
}
export interface ResponseInput {
  status: number;
  headers: Record<string, string>;
  body: string;
  elapsed_ms: number;
  size?: number;
}
export interface TestResultLike {
  name: string;
  passed: boolean;
  error?: string;
}
export interface RunOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
}
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type ScriptContextLike = any;
