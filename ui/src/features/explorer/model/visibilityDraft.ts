// The choices of the "Databases & schemas" dialog while it is open, and the
// data-source settings they are saved as.
import type { SchemaInfo } from '@/features/database';
import { visibleDatabaseNames, type Visibility } from './children';

export interface VisibilityDraft {
  allDatabases: boolean;
  /** The databases checked, in any order. */
  checked: string[];
  showSystemSchemas: boolean;
  /** Per database, the schemas chosen; null or absent: no restriction. */
  schemas: Record<string, string[] | null>;
}

export function initialDraft(names: string[], visibility: Visibility, configured: string): VisibilityDraft {
  return {
    allDatabases: visibility.visibleDatabases?.includes('*') ?? false,
    checked: visibleDatabaseNames(names, visibility, configured),
    showSystemSchemas: visibility.showSystemSchemas,
    schemas: { ...visibility.visibleSchemas },
  };
}

/** The schemas a database lists in the dialog: system ones only while they are shown. */
export const listedSchemas = (schemas: SchemaInfo[], showSystem: boolean) => schemas.filter((s) => showSystem || !s.isSystem);

export const isSchemaChecked = (restriction: string[] | null | undefined, schema: string) => !restriction || restriction.includes(schema);

/** A schema checked or unchecked; unchecking under no restriction starts one from every listed schema. */
export function withSchema(restriction: string[] | null | undefined, listed: string[], schema: string, checked: boolean): string[] {
  const base = restriction ?? listed;
  return checked ? (base.includes(schema) ? base : [...base, schema]) : base.filter((s) => s !== schema);
}

export function withDatabase(draft: VisibilityDraft, database: string, checked: boolean): VisibilityDraft {
  const rest = draft.checked.filter((d) => d !== database);
  return { ...draft, checked: checked ? [...rest, database] : rest };
}

/** The settings saved: every listed database gets its schema choice. */
export function draftSettings(draft: VisibilityDraft, names: string[]) {
  const checked = names.filter((n) => draft.checked.includes(n));
  return {
    visibleDatabases: draft.allDatabases ? ['*'] : checked.length > 0 ? checked : null,
    visibleSchemas: Object.fromEntries(names.map((n) => [n, draft.schemas[n] ?? null])),
    showSystemSchemas: draft.showSystemSchemas,
  };
}

const VISIBILITY_KEYS = new Set(['visibleDatabases', 'visibleSchemas', 'showSystemSchemas']);
const canonical = (v: unknown): string =>
  v && typeof v === 'object' && !Array.isArray(v)
    ? `{${Object.keys(v)
        .sort()
        .map((k) => `${JSON.stringify(k)}:${canonical((v as Record<string, unknown>)[k])}`)
        .join(',')}}`
    : JSON.stringify(v ?? null);

/** Whether the settings being edited reach the server another way than the saved ones (anything but the visibility choices changed). */
export function connectionEdited(saved: Record<string, unknown>, edited: Record<string, unknown>): boolean {
  const keys = new Set([...Object.keys(saved), ...Object.keys(edited)].filter((k) => !VISIBILITY_KEYS.has(k)));
  return [...keys].some((k) => canonical(saved[k]) !== canonical(edited[k]));
}
