// What passes between the page and the script sandbox: a job (one script
// with what it sees) and its outcome. The script object itself lives in
// requestGuest.js and runs inside the script engine (runScript.ts).

import type { LogFn, RequestView, ResponseInput, TestResultLike } from '@/services/send/types';

export type ScriptKind = 'global' | 'pre' | 'post';
export type { LogFn, RequestView, ResponseInput };
export type TestResult = TestResultLike;

/** The script context as the sandbox holds it: a snapshot to read, calls out for changes. */
export interface SandboxContext {
  variables: Record<string, unknown>;
  environment: { id: string; name: string; values: Record<string, unknown> };
  collectionVariables: Record<string, unknown>;
  /** Whether the request has a collection for collectionVariables.set to write. */
  hasCollection?: boolean;
  call(op: string, args: unknown[]): Promise<unknown>;
}

export interface ScriptJob {
  kind: ScriptKind;
  script: string;
  request?: RequestView;
  response?: ResponseInput;
  global?: Record<string, unknown>;
}

export interface ScriptOutcome {
  global?: Record<string, unknown>;
  request?: RequestView;
  modifiedResponse?: { status: number; headers: Record<string, string>; body: string };
  testResults?: TestResult[];
  requestHeaders?: Record<string, string>;
  failed?: boolean;
  cancelled?: boolean;
}

const PREFIX: Record<ScriptKind, string> = {
  global: 'Global script error:',
  pre: 'Pre-request script error:',
  post: 'Post-response script error:',
};
export const errorPrefix = (kind: ScriptKind) => PREFIX[kind];

