// Completion in the SQL console: keywords, the relations and columns of the
// console's catalog, and functions, by what the cursor is completing. The
// catalog of a target (data source, database, schemas) is fetched once and
// served from memory; concurrent requests share one fetch.
import { create } from 'zustand';
import type { EditorCompletion, EditorCompletionItem } from '@/components/codeEditor';
import { dbService } from '../api';
import { pendingByKey } from '../service/pendingByKey';
import type { CompletionCatalog } from '../service/types';
import { completionContext, type Binding } from './completionContext';
import { quoteIdentIfNeeded } from './statements';

export const SQL_KEYWORDS = (
  'SELECT FROM WHERE AND OR NOT IN IS NULL AS JOIN INNER LEFT RIGHT FULL OUTER CROSS ON GROUP BY ORDER HAVING LIMIT OFFSET INSERT INTO ' +
  'VALUES UPDATE SET DELETE RETURNING CREATE ALTER DROP TABLE VIEW INDEX SEQUENCE FUNCTION PROCEDURE TRIGGER EXTENSION SCHEMA DATABASE ' +
  'CONSTRAINT PRIMARY KEY FOREIGN REFERENCES UNIQUE CHECK DEFAULT CASCADE RESTRICT DISTINCT UNION INTERSECT EXCEPT ALL EXISTS BETWEEN ' +
  'LIKE ILIKE CASE WHEN THEN ELSE END BEGIN COMMIT ROLLBACK SAVEPOINT TRANSACTION WITH RECURSIVE LATERAL USING CAST TRUE FALSE ASC DESC ' +
  'NULLS FIRST LAST ANALYZE EXPLAIN VACUUM GRANT REVOKE TO OWNER IF MATERIALIZED CONCURRENTLY TYPE DOMAIN ENUM ARRAY'
).split(' ');

export interface CompletionTarget {
  dsId: string;
  database: string;
  accountId: string;
  sessionId: string;
  schemas: string[];
}

export const catalogKey = (dsId: string, database: string, schemas: readonly string[]) => `${dsId}\u0000${database}\u0000${[...schemas].sort().join(',')}`;

const inFlight = new Map<string, Promise<CompletionCatalog>>();

interface DbCompletionStore {
  byKey: Record<string, CompletionCatalog>;
  getCached(dsId: string, database: string, schemas: readonly string[]): CompletionCatalog | undefined;
  load(t: CompletionTarget): Promise<CompletionCatalog>;
  refresh(t: CompletionTarget): Promise<CompletionCatalog>;
  reset(): void;
}

export const useDbCompletionStore = create<DbCompletionStore>()((set, get) => {
  const fetchInto = (t: CompletionTarget, force: boolean) => {
    const key = catalogKey(t.dsId, t.database, t.schemas);
    return pendingByKey(
      inFlight,
      key,
      () =>
        dbService.completionCatalog(t.sessionId, t.accountId, t.schemas).then((catalog) => {
          set({ byKey: { ...get().byKey, [key]: catalog } });
          return catalog;
        }),
      force,
    );
  };
  return {
    byKey: {},
    getCached: (dsId, database, schemas) => get().byKey[catalogKey(dsId, database, schemas)],
    load: (t) => {
      const key = catalogKey(t.dsId, t.database, t.schemas);
      const cached = get().byKey[key];
      if (cached) return Promise.resolve(cached);
      return fetchInto(t, false);
    },
    refresh: (t) => fetchInto(t, true),
    reset: () => {
      inFlight.clear();
      set({ byKey: {} });
    },
  };
});

type Relation = CompletionCatalog['relations'][number];

/** The relation a name means: the one of that name, or the first by the search path's order when several schemas have it. */
export function resolveRelation(catalog: CompletionCatalog, table: string, schema: string | null): Relation | null {
  const matches = catalog.relations.filter(
    (r) => r.name.toLowerCase() === table.toLowerCase() && (schema === null || r.schema.toLowerCase() === schema.toLowerCase()),
  );
  if (matches.length <= 1) return matches[0] ?? null;
  const path = catalog.searchPath.map((s) => s.toLowerCase());
  const rank = (r: Relation) => {
    const i = path.indexOf(r.schema.toLowerCase());
    return i < 0 ? path.length : i;
  };
  return [...matches].sort((a, b) => rank(a) - rank(b))[0];
}

const keywordItems = (): EditorCompletionItem[] => SQL_KEYWORDS.map((w) => ({ label: w, insertText: w, kind: 'keyword', sortText: `9_${w}` }));

function columnItems(rel: Relation): EditorCompletionItem[] {
  return rel.columns.map((c) => ({ label: c.name, detail: c.dataType, insertText: quoteIdentIfNeeded(c.name), kind: 'field', sortText: `0_${c.name}` }));
}

function relationItems(catalog: CompletionCatalog, schemaFilter?: string): EditorCompletionItem[] {
  return catalog.relations
    .filter((r) => schemaFilter === undefined || r.schema.toLowerCase() === schemaFilter.toLowerCase())
    .map((r) => ({
      label: r.name,
      detail: schemaFilter !== undefined ? r.kind : `${r.schema}.${r.name}`,
      insertText: quoteIdentIfNeeded(r.name),
      kind: r.kind === 'view' || r.kind === 'materialized_view' ? 'interface' : 'class',
      sortText: `1_${r.name}`,
    }));
}

/** The schemas whose catalog a completion needs. */
export function schemasFor(ctx: ReturnType<typeof completionContext>, selected: readonly string[]): string[] {
  if (ctx.kind === 'relations' && ctx.schemaFilter) return [ctx.schemaFilter];
  if (ctx.kind === 'columns' && ctx.schema) return [ctx.schema];
  const set = new Set<string>(selected);
  for (const b of ctx.bindings) if (b.schema) set.add(b.schema);
  return set.size ? [...set] : ['public'];
}

/** The offers at the cursor from a loaded catalog. */
export function completionItems(ctx: ReturnType<typeof completionContext>, catalog: CompletionCatalog): EditorCompletionItem[] {
  if (ctx.kind === 'columns') {
    const rel = resolveRelation(catalog, ctx.aliasOrTable, ctx.schema);
    return rel ? columnItems(rel) : [];
  }
  if (ctx.kind === 'relations') return [...keywordItems(), ...relationItems(catalog, ctx.schemaFilter)];
  const seen = new Set<string>();
  const columns: EditorCompletionItem[] = [];
  for (const b of ctx.bindings as Binding[]) {
    const rel = resolveRelation(catalog, b.table, b.schema);
    if (!rel) continue;
    for (const item of columnItems(rel)) {
      const id = `${rel.schema}.${rel.name}.${item.label}`;
      if (!seen.has(id)) {
        seen.add(id);
        columns.push(item);
      }
    }
  }
  const functions: EditorCompletionItem[] = catalog.functions.map((f) => ({
    label: f.name,
    detail: `(${f.args}) -> ${f.returnType}`,
    insertText: `${quoteIdentIfNeeded(f.name)}($0)`,
    snippet: true,
    kind: 'function',
    sortText: `3_${f.name}`,
  }));
  return [...keywordItems(), ...columns, ...functions, ...relationItems(catalog)];
}

function wordAt(text: string, offset: number): { from: number; to: number } {
  let from = offset;
  while (from > 0 && /[A-Za-z0-9_$]/.test(text[from - 1])) from--;
  let to = offset;
  while (to < text.length && /[A-Za-z0-9_$]/.test(text[to])) to++;
  return { from, to };
}

/** The console editor's completion: keywords alone until the editor is bound to a session, or when the catalog fails. */
export type EditorBinding = Omit<CompletionTarget, 'schemas'> & { selectedSchemas: string[] };

export function sqlCompletion(binding: () => EditorBinding | null) {
  return {
    triggerCharacters: ['.'],
    provide: async (text: string, offset: number): Promise<EditorCompletion> => {
      const range = wordAt(text, offset);
      const ctx = completionContext(text, offset);
      const keywords = ctx.kind === 'columns' ? [] : keywordItems();
      const bound = binding();
      if (!bound) return { ...range, items: keywords, filterByTyped: true };
      try {
        const catalog = await useDbCompletionStore
          .getState()
          .load({ dsId: bound.dsId, database: bound.database, accountId: bound.accountId, sessionId: bound.sessionId, schemas: schemasFor(ctx, bound.selectedSchemas) });
        return { ...range, items: completionItems(ctx, catalog), filterByTyped: true };
      } catch {
        return { ...range, items: keywords, filterByTyped: true };
      }
    },
  };
}
