// Statements that change what a database holds (CREATE, DROP, ALTER) are run
// in a console; the area that shows the catalog hears of them here and reads
// it again.
import type { ExecResult } from './types';

export interface SchemaChange {
  dsId: string;
  accountId: string;
  database: string;
}

type Listener = (change: SchemaChange) => void;

const listeners: Listener[] = [];

export function addSchemaChangeListener(listener: Listener): void {
  listeners.push(listener);
}

export function notifySchemaChange(change: SchemaChange): void {
  for (const listener of listeners) {
    try {
      listener(change);
    } catch (err) {
      console.warn('Schema change listener failed:', err);
    }
  }
}

const DDL = /^(CREATE|DROP|ALTER)\b/i;
const LEADING_COMMENTS = /^(\s|--[^\n]*|\/\*[\s\S]*?\*\/)*/;

/**
 * Whether a run changed the catalog: a statement that succeeded and whose tag,
 * or first word, is CREATE, DROP or ALTER (CREATE TABLE … AS answers "SELECT n").
 */
export function changesSchema(outcomes: readonly ExecResult[], statements: readonly string[]): boolean {
  return outcomes.some((o, i) => o.kind !== 'error' && ((o.kind === 'command' && DDL.test(o.tag)) || DDL.test((statements[i] ?? '').replace(LEADING_COMMENTS, ''))));
}
