import { describe, expect, it, vi } from 'vitest';
import { cellText, detailText, displayTypeName, editText, gridCellText, isNumericCell, type CellValue } from './cellText';
import { pgArrayLiteral } from './arrayLiteral';
import { exportResult, insertTableName, sharedTableOid, toCsv, toInsertSql, toJson, toMarkdown, toTsv } from './exports';

const hex = (bytes: number) => 'ab'.repeat(bytes);

describe('array texts as the server takes them', () => {
  it.each<[string, string, string, string | null]>([
    ['texts, quoted and escaped', '_text', '["a b","say \\"hi\\"","back\\\\slash","NULL",null]', '{"a b","say \\"hi\\"","back\\\\slash","NULL",NULL}'],
    ['numbers and booleans', '_int4', '[1, -2, 3.5, true]', '{"1","-2","3.5","t"}'],
    ['an empty array', '_text', '[]', '{}'],
    ['two dimensions', '_int4', '[[1,2],[3,4]]', '{{"1","2"},{"3","4"}}'],
    ['jsonb elements, which cells carry as their JSON texts', '_jsonb', '["{\\"a\\": 1}","[1, 2]"]', '{"{\\"a\\": 1}","[1, 2]"}'],
    ['a shortened element has no faithful text', '_text', '[{"$t":"abc","len":9000}]', null],
    ['the server form is left alone', '_text', '{a,b}', null],
    ['no JSON', '_text', '[a, b', null],
    ['not an array column', 'jsonb', '[1]', null],
  ])('%s', (_name, typeName, text, want) => {
    expect(pgArrayLiteral(typeName, text)).toBe(want);
  });
});

describe('cell texts', () => {
  it.each<[string, CellValue, string]>([
    ['NULL', null, 'NULL'],
    ['a timestamp loses its T', '2024-05-01T10:20:30.5+00', '2024-05-01 10:20:30.5+00'],
    ['no timestamp keeps its T', 'T-shirt', 'T-shirt'],
    ['NaN', NaN, 'NaN'],
    ['-Infinity', -Infinity, '-Infinity'],
    ['a number', 1.5, '1.5'],
    ['a boolean', false, 'false'],
    ['40 bytes, all held', { $b: hex(40), len: 40 }, `\\x${hex(16)}… (40 bytes)`],
    ['one byte', { $b: 'ff', len: 1 }, '\\xff (1 byte)'],
    ['fewer bytes held than its length', { $b: 'ff', len: 2 }, '\\xff… (2 bytes)'],
    ['cut text', { $t: 'abc', len: 9000 }, 'abc…'],
    ['unconverted', { $raw: '...', type: 'tsvector' }, '<tsvector>'],
    ['an array', [1, 'a'], '[1,"a"]'],
  ])('%s', (_name, value, want) => {
    expect(cellText(value)).toBe(want);
  });

  it('shows binary in the grid by its size and gives editors plain text', () => {
    expect(gridCellText({ $b: 'ff', len: 1 })).toBe('<binary 1 byte>');
    expect(gridCellText({ $b: 'ff', len: 2 })).toMatch(/^<binary 2 bytes>$/);
    expect([editText(null), editText('x'), editText(3), editText({ a: 1 })]).toEqual(['', 'x', '3', '{"a":1}']);
  });

  it('indents JSON in the value viewer and keeps what does not parse', () => {
    expect(detailText('{"a":1}', 'jsonb')).toBe('{\n  "a": 1\n}');
    expect(detailText('{oops', 'json')).toBe('{oops');
    expect(detailText([1], 'int4')).toBe('[\n  1\n]');
    expect(detailText({ $b: 'abcd', len: 2 }, 'bytea')).toBe('\\xabcd');
    expect(detailText(null, 'text')).toBe('NULL');
  });

  it.each([
    ['_int4', 'integer[]'],
    ['_varchar', 'varchar[]'],
    ['timestamptz', 'timestamptz'],
    ['float8', 'double precision'],
    ['_', '_'],
  ])('displayTypeName(%s) is %s', (name, want) => {
    expect(displayTypeName(name)).toBe(want);
  });

  it('aligns numbers and numeric strings only', () => {
    expect([isNumericCell(1, 'text'), isNumericCell('12.50', 'numeric'), isNumericCell('12', 'text')]).toEqual([true, true, false]);
  });
});

const columns = [
  { name: 'id', typeName: 'numeric', tableOid: 7 },
  { name: 'name', typeName: 'text', tableOid: 7 },
  { name: 'doc', typeName: 'jsonb', tableOid: 7 },
];
const rows: CellValue[][] = [
  ['1', "O'Brien", { a: 1 }],
  ['2', null, null],
  ['3', 'a, "b"\nc', [1]],
];

describe('copy formats', () => {
  it('NULL in each form', () => {
    const only = [[null]];
    const col = [{ name: 'v', typeName: 'text' }];
    expect([toTsv(only), toCsv(col, only), toMarkdown(col, only), toInsertSql(col, only, 't')]).toEqual([
      'NULL',
      'v\r\nNULL',
      '| v |\n| --- |\n| NULL |',
      'INSERT INTO t (v) VALUES (NULL);',
    ]);
    expect(JSON.parse(toJson(col, only))).toEqual([{ v: null }]);
  });

  it('quotes a CSV field only for a comma, a quote or a line break', () => {
    expect(toCsv(columns, rows).split('\r\n')).toEqual(['id,name,doc', `1,O'Brien,"{""a"":1}"`, '2,NULL,NULL', '3,"a, ""b""\nc",[1]']);
    expect(toCsv([{ name: 'x', typeName: 'text' }], [['  lead']])).toBe('x\r\n  lead');
  });

  it('tells a NULL from the text NULL in CSV: the NULL bare, the text quoted', () => {
    const col = [{ name: 'v', typeName: 'text' }];
    expect(toCsv(col, [[null], ['NULL'], ['null'], [''], [undefined as unknown as CellValue]]).split('\r\n')).toEqual(['v', 'NULL', '"NULL"', 'null', '', 'NULL']);
    // A column named NULL is a header, not a value: it stays bare.
    expect(toCsv([{ name: 'NULL', typeName: 'text' }], [['NULL']])).toBe('NULL\r\n"NULL"');
  });

  it('writes an array column in CSV as the array literal COPY reads, a JSON list as JSON', () => {
    const cols = [
      { name: 'tags', typeName: '_text' },
      { name: 'grid', typeName: '_int4' },
      { name: 'doc', typeName: 'jsonb' },
    ];
    expect(toCsv(cols, [[['a b', 'c,"d"', null], [[1, 2], [3, null]], [1, 'x']]]).split('\r\n')[1]).toBe(
      '"{""a b"",""c,\\""d\\"""",NULL}","{{""1"",""2""},{""3"",NULL}}","[1,""x""]"',
    );
  });

  it('writes INSERT literals by the column type, JSON and arrays as their values', () => {
    expect(toInsertSql(columns, rows, 'People')).toBe(
      [
        `INSERT INTO "People" (id, name, doc) VALUES (1, 'O''Brien', '{"a":1}');`,
        `INSERT INTO "People" (id, name, doc) VALUES (2, NULL, NULL);`,
        `INSERT INTO "People" (id, name, doc) VALUES (3, 'a, "b"\nc', '[1]');`,
      ].join('\n'),
    );
    const odd = [{ name: 'f', typeName: 'float8' }, { name: 'b', typeName: 'bytea' }, { name: 'ok', typeName: 'bool' }];
    expect(toInsertSql(odd, [[NaN, { $b: '00ff', len: 2 }, true]], 'public.t')).toBe(`INSERT INTO public.t (f, b, ok) VALUES ('NaN', E'\\\\x00ff', TRUE);`);
  });

  it.each<[string, CellValue, string, string]>([
    ['a backslash, read alike whatever standard_conforming_strings', 'C:\\dir', 'text', "E'C:\\\\dir'"],
    ['a quote and a backslash', "it's \\n", 'text', "E'it''s \\\\n'"],
    ['a JSON text as it came', '{"k":"v"}', 'jsonb', `'{"k":"v"}'`],
    ['a JSON value', { k: [1, null] }, 'json', `'{"k":[1,null]}'`],
    ['a JSON array', [1, 'a'], 'jsonb', `'[1,"a"]'`],
    ['an integer array', [1, null, 3], '_int4', `'{"1",NULL,"3"}'`],
    ['a text array with quotes, commas and braces', ['a "b"', 'c,d', '{e}', 'NULL'], '_text', `E'{"a \\\\"b\\\\"","c,d","{e}","NULL"}'`],
    ['a text array with a backslash', ['x\\y'], '_text', `E'{"x\\\\\\\\y"}'`],
    ['a nested array', [[1, 2], [3, 4]], '_int4', `'{{"1","2"},{"3","4"}}'`],
    ['a boolean array', [true, false], '_bool', `'{"t","f"}'`],
    ['an array of JSON values', [{ a: 1 }], '_jsonb', `E'{"{\\\\"a\\\\":1}"}'`],
    ['an array with an unconverted element', [{ $raw: 'x', type: 'tsvector' }], '_tsvector', 'NULL'],
    ['an unconverted value', { $raw: 'x', type: 'tsvector' }, 'tsvector', 'NULL'],
  ])('the literal of %s', (_name, value, typeName, want) => {
    expect(toInsertSql([{ name: 'v', typeName }], [[value]], 't')).toBe(`INSERT INTO t (v) VALUES (${want});`);
  });

  it.each([
    ['users', 'users'],
    ['public.users', 'public.users'],
    ['Sales.Order Lines', '"Sales"."Order Lines"'],
    ['"My.Schema".items', '"My.Schema".items'],
    ['app."a""b"', 'app."a""b"'],
    ['db.public.t', 'db.public.t'],
    ['"unclosed.t', '"""unclosed.t"'],
    ['a..b', '"a..b"'],
    ['trailing.', '"trailing."'],
  ])('the INSERT target %s is written %s', (table, want) => {
    expect(toInsertSql([{ name: 'v', typeName: 'text' }], [[null]], table)).toBe(`INSERT INTO ${want} (v) VALUES (NULL);`);
  });

  it('escapes bars and line breaks in Markdown', () => {
    expect(toMarkdown([{ name: 'a|b', typeName: 'text' }], [['x|y\r\nz']])).toBe('| a\\|b |\n| --- |\n| x\\|y<br>z |');
  });

  it('writes tagged cells in JSON as their texts', () => {
    const col = [{ name: 'b', typeName: 'bytea' }, { name: 't', typeName: 'text' }, { name: 'b', typeName: 'text' }];
    expect(JSON.parse(toJson(col, [[{ $b: 'ff', len: 1 }, { $t: 'ab', len: 9 }, 'later']]))).toEqual([{ b: 'later', t: 'ab…' }]);
  });
});

describe('the INSERT table name and file exports', () => {
  it('asks only when every column comes from one table', async () => {
    const ask = vi.fn(async () => '');
    expect(sharedTableOid(columns)).toBe(7);
    expect(await insertTableName(columns, ask)).toBe('table');
    expect(ask).toHaveBeenCalledWith('Table name for the INSERT statements:', 'table');
    expect(await insertTableName(columns, async () => null)).toBeNull();
    const mixed = [columns[0], { ...columns[1], tableOid: 8 }];
    const never = vi.fn();
    // A join's columns: a stand-in that is plainly to be replaced, and still SQL.
    expect(await insertTableName(mixed, never)).toBe('<table>');
    expect(toInsertSql([{ name: 'order', typeName: 'int4' }], [[1]], '<table>')).toBe('INSERT INTO "<table>" ("order") VALUES (1);');
    expect(never).not.toHaveBeenCalled();
  });

  it('saves the loaded rows and says how many, or why not', async () => {
    const notify = vi.fn();
    const writeTextFile = vi.fn(async () => {});
    const save = vi.fn(async () => '/tmp/out.csv');
    await exportResult('csv', columns, rows.slice(0, 1), { save, writeTextFile, notify });
    expect(save).toHaveBeenCalledWith({ defaultPath: 'result.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    expect(notify).toHaveBeenLastCalledWith('success', 'Exported 1 row (already-loaded rows only) to /tmp/out.csv');
    await exportResult('json', columns, rows, { save, writeTextFile: async () => Promise.reject(new Error('disk full')), notify });
    expect(notify).toHaveBeenLastCalledWith('error', 'Failed to export: disk full');
    notify.mockClear();
    await exportResult('json', columns, rows, { save: async () => null, writeTextFile, notify });
    expect(notify).not.toHaveBeenCalled();
  });
});
