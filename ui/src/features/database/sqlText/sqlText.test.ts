import { describe, expect, it } from 'vitest';
import {
  completionContext,
  explainText,
  formatSql,
  isReadOnlyForAnalyze,
  parsePlanText,
  quoteIdentIfNeeded,
  singleSourceTable,
  splitStatements,
  statementAt,
  statementLines,
  statementsTouching,
} from '.';

const texts = (sql: string) => splitStatements(sql).map((s) => s.text);

describe('splitStatements', () => {
  it('gives offsets in the whole text and never splits inside a string', () => {
    expect(splitStatements('select 1; select 2')).toEqual([
      { text: 'select 1', start: 0, end: 8 },
      { text: 'select 2', start: 10, end: 18 },
    ]);
    expect(texts("select ';'; select 2")).toEqual(["select ';'", 'select 2']);
  });

  it.each([
    ['dollar quote, empty tag', 'create function f() returns int as $$ select 1; select 2 $$ language sql; select 3', 2],
    ['dollar quote, named tag', 'do $body$ begin perform 1; end $body$; select 3', 2],
    ['a positional parameter opens no quote', 'prepare p as select $1; select 2', 2],
    ['E-string with an escaped quote', "select E'it\\'s'; select 2", 2],
    ['doubled single quote', "select 'it''s'; select 2", 2],
    ['quoted identifier holding ;', 'select 1 as "a;b"; select 2', 2],
    ['nested block comment holding ;', '/* a /* b; */ c; */ select 1', 1],
    ['trailing line comment', 'select 1; -- done', 1],
    ['comments and whitespace only', '  -- nothing\n /* here */ ', 0],
    ['no semicolon', '  select 1  ', 1],
  ])('%s', (_name, sql, count) => {
    expect(splitStatements(sql)).toHaveLength(count);
  });

  it('keeps a leading comment in its statement and a nested comment whole', () => {
    expect(texts('/* a /* b; */ c; */ select 1')).toEqual(['/* a /* b; */ c; */ select 1']);
    expect(texts('select 1; -- done')).toEqual(['select 1']);
  });
});

describe('statements under the cursor and the selection', () => {
  const sql = 'select 1;\n\n\nselect 2;';
  it.each([
    [0, 'select 1'],
    [9, 'select 1'],
    [10, 'select 1'],
    [11, 'select 1'],
    [12, 'select 2'],
    [sql.length, 'select 2'],
  ])('offset %i belongs to %s', (offset, text) => {
    expect(statementAt(sql, offset)?.text).toBe(text);
  });

  it('gives none before the first statement', () => {
    expect(statementAt('   select 1', 1)).toBeNull();
  });

  it('takes every touched statement whole, and its lines', () => {
    expect(statementsTouching(sql, 3, 16).map((s) => s.text)).toEqual(['select 1', 'select 2']);
    const second = splitStatements(sql)[1];
    expect(statementLines(sql, second)).toEqual({ startLine: 4, endLine: 4, startColumn: 1, endColumn: 9 });
  });
});

describe('completionContext', () => {
  const at = (sql: string) => completionContext(sql.replace('|', ''), sql.indexOf('|'));
  it.each([
    ['select * from public.|', { kind: 'relations', schemaFilter: 'public' }],
    ['select * from us|', { kind: 'relations' }],
    ['select u.| from users u', { kind: 'columns', schema: null, aliasOrTable: 'users' }],
    ['select a.| from audit.log as a', { kind: 'columns', schema: 'audit', aliasOrTable: 'log' }],
    ['select x.| from users u', { kind: 'relations', schemaFilter: 'x' }],
    ['select u.id from users u where |', { kind: 'general' }],
    ["select 'from |' from t", { kind: 'general' }],
  ])('%s', (sql, want) => {
    expect(at(sql)).toMatchObject(want);
  });

  it('binds tables after FROM, JOIN, UPDATE and INTO with their aliases, quotes removed', () => {
    const sql = 'select 1 from "My ""T""" m join s.orders on true where ';
    const ctx = completionContext(sql, sql.length);
    expect(ctx.bindings).toEqual([
      { alias: 'm', schema: null, table: 'My "T"' },
      { alias: 'orders', schema: 's', table: 'orders' },
    ]);
  });
});

describe('formatSql', () => {
  it('upper-cases keywords outside strings and breaks before clause words', () => {
    expect(formatSql('select a from t left join u on true')).toBe('SELECT a\nFROM t\nLEFT\nJOIN u ON true');
    expect(formatSql("select 'from where' as x")).toBe("SELECT 'from where' AS x");
    expect(formatSql('select "from" -- select\nfrom t')).toBe('SELECT "from" -- select\nFROM t');
  });
});

describe('EXPLAIN helpers', () => {
  it.each([
    ['select 1', true],
    ['-- note\nSELECT 1', true],
    ['with a as (select 1) select * from a', true],
    ['with d as (delete from t returning *) select * from d', false],
    ['update t set a = 1', false],
    ['', false],
  ])('isReadOnlyForAnalyze(%j) is %s', (sql, want) => {
    expect(isReadOnlyForAnalyze(sql)).toBe(want);
  });

  it('wraps a statement without its semicolon', () => {
    expect(explainText('select 1;', false)).toBe('EXPLAIN (FORMAT TEXT) select 1');
    expect(explainText(' select 1 ', true)).toBe('EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) select 1');
  });

  it('marks the three costliest lines, by actual time when the plan has one', () => {
    const plan = [
      'Hash Join  (cost=1.00..50.00 rows=1 width=4) (actual time=0.1..9.5 rows=1 loops=1)',
      '  ->  Seq Scan a  (cost=0.00..80.00 rows=1 width=4) (actual time=0.1..2.0 rows=1 loops=1)',
      '  ->  Hash  (cost=0.00..10.00 rows=1 width=4) (actual time=0.1..3.0 rows=1 loops=1)',
      '        ->  Seq Scan b  (cost=0.00..10.00 rows=1 width=4)',
      'Planning Time: 0.1 ms',
      '',
    ].join('\r\n');
    const lines = parsePlanText(plan);
    expect(lines).toHaveLength(5);
    expect(lines.map((l) => l.isCostly)).toEqual([true, true, true, false, false]);
    expect(lines[0]).toMatchObject({ totalCost: 50, actualTotalTimeMs: 9.5 });
    expect(parsePlanText('Result\n').map((l) => l.isCostly)).toEqual([false]);
  });
});

describe('names', () => {
  it.each([
    ['select * from public.users where id = 1', 'public.users'],
    ['select * from "My T" order by 1', 'My T'],
    ['select * from a, b', null],
    ['select * from a join b on true', null],
    ['select 1', null],
  ])('singleSourceTable(%j) is %j', (sql, want) => {
    expect(singleSourceTable(sql)).toBe(want);
  });

  it.each([
    ['users', 'users'],
    ['Users', '"Users"'],
    ['a b', '"a b"'],
    ['say "hi"', '"say ""hi"""'],
    ['public.users', '"public.users"'],
  ])('quoteIdentIfNeeded(%j) is %s', (name, want) => {
    expect(quoteIdentIfNeeded(name)).toBe(want);
  });
});
