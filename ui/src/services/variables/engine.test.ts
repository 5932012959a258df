import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildFormBodyText,
  buildRequestUrl,
  buildUrlFromQueryParams,
  classifyVariable,
  docsCompletion,
  editorCompletionSpot,
  findVariableTokens,
  collectionVariableMap,
  dynamicVariableValue,
  isDynamicVariable,
  layerScopes,
  markdownKeyValueTable,
  previewVariables,
  requestContextValues,
  resolveVariables,
} from './engine';

const chain = (n: number, lastPlain: number) => {
  const map: Record<string, string> = {};
  for (let i = 1; i <= n; i++) map[`v${i}`] = i === lastPlain ? 'plain' : `{{v${i + 1}}}`;
  return map;
};

describe('resolveVariables', () => {
  it.each([
    ['trimmed names inside the braces', '{{ host }}/x', { host: 'api.test' }, 'api.test/x'],
    ['an unknown name stays as written', '{{ nope }}/x', {}, '{{ nope }}/x'],
    ['nested values expand', '{{url}}', { url: 'https://{{host}}', host: 'h' }, 'https://h'],
    ['a cycle leaves the recurring reference', '{{a}}', { a: '{{b}}', b: '{{a}}' }, '{{a}}'],
    ['a self reference stays', 'x{{a}}', { a: '{{a}}!' }, 'x{{a}}!'],
    ['non-text values are inserted as text', 'n={{n}} b={{b}}', { n: 5, b: false }, 'n=5 b=false'],
    ['null entries count as missing', '{{a}}', { a: null }, '{{a}}'],
    ['inherited names are not variables', '{{toString}}{{constructor}}', {}, '{{toString}}{{constructor}}'],
    ['a replaced value is not scanned by the outer pass', '{{a}}}}', { a: '{{' }, '{{}}'],
    ['twelve names: stops at the eleventh', '{{v1}}', chain(12, 12), '{{v11}}'],
    ['the eleventh plain: its value', '{{v1}}', chain(12, 11), 'plain'],
  ])('%s', (_label, text, map, expected) => {
    expect(resolveVariables(text, map as Record<string, unknown>)).toBe(expected);
  });

  it('gives back what is not a non-empty text unchanged', () => {
    expect(resolveVariables('', { a: 'x' })).toBe('');
    expect(resolveVariables(null, { a: 'x' })).toBe(null);
    expect(resolveVariables(42 as unknown as string, {})).toBe(42);
  });

  it('computes dynamic names even when the map defines them; the preview uses the map', () => {
    const map = { $timestamp: 'mine' };
    expect(resolveVariables('{{$timestamp}}', map)).toMatch(/^\d{10}$/);
    expect(previewVariables('{{$timestamp}}', map)).toBe('mine');
    expect(previewVariables('{{$timestamp}}', {})).toBe('{{$timestamp}}');
  });

  it('never expands a skipped name in the preview', () => {
    expect(previewVariables('{{a}}-{{b}}', { a: '1', b: '{{a}}' }, ['a'])).toBe('{{a}}-{{a}}');
  });

  it('gives each occurrence its own dynamic value', () => {
    const out = resolveVariables('{{$randomUUID}} {{$guid}}', {}).split(' ');
    expect(out[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(out[0]).not.toBe(out[1]);
  });
});

describe('dynamic variables', () => {
  afterEach(() => vi.useRealTimers());

  it('timestamps are seconds and ISO text, in any case', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-04T05:06:07.891Z'));
    expect(dynamicVariableValue('$TIMESTAMP')).toBe('1772600767');
    expect(dynamicVariableValue('$isoTimestamp')).toBe('2026-03-04T05:06:07.891Z');
  });

  it.each([
    ['$randomInt:5:5', (v: string) => v === '5'],
    ['$randomInt:x:9', (v: string) => +v >= 0 && +v <= 1000 && Number.isInteger(+v)],
    ['$randomInt:-3:-3', (v: string) => v === '-3'],
    ['$randomInt: 7:7:99', (v: string) => v === '7'],
    ['$randomAlphaNumeric:0', (v: string) => /^[A-Za-z0-9]{10}$/.test(v)],
    ['$randomAlphaNumeric:500', (v: string) => /^[A-Za-z0-9]{64}$/.test(v)],
    ['$randomAlphaNumeric', (v: string) => v.length === 10],
    ['$randomAlphaNumeric:3', (v: string) => v.length === 3],
    ['$randomBoolean', (v: string) => v === 'true' || v === 'false'],
  ])('%s', (name, ok) => {
    for (let i = 0; i < 20; i++) expect(ok(dynamicVariableValue(name)!)).toBe(true);
  });

  it('knows exactly the catalogue, the aliases and the parameter forms', () => {
    for (const n of ['$randomUUID', '$uuid', '$GUID', '$randomInt:1:2', '$randomalphanumeric:4', '$randomBoolean'])
      expect(isDynamicVariable(n)).toBe(true);
    for (const n of ['$random', 'timestamp', '$request.name']) expect(isDynamicVariable(n)).toBe(false);
    expect(dynamicVariableValue('$nothing')).toBeUndefined();
  });
});

describe('scopes', () => {
  it('collection rows: disabled and blank keys are skipped, later rows win', () => {
    expect(
      collectionVariableMap([
        { key: ' host ', value: 'a' },
        { key: 'host', value: 'b' },
        { key: 'off', value: 'x', enabled: false },
        { key: '  ', value: 'y' },
        { key: 'empty' },
      ]),
    ).toEqual({ host: 'b', empty: '' });
  });

  it('environment hides collection, vault hides both', () => {
    const map = layerScopes({ host: 'c', 'vault:t': 'c' }, { host: 'e', 'vault:t': 'e' }, { 'vault:t': 'v' });
    expect(resolveVariables('{{host}} {{vault:t}}', map)).toBe('e v');
  });

  it('classifies names for highlighting', () => {
    const map = { a: '1' };
    expect(['vault:x', '$uuid', ' a ', 'b', '$request.name'].map((n) => classifyVariable(n, map))).toEqual([
      'vault',
      'dynamic',
      'resolved',
      'unresolved',
      'unresolved',
    ]);
  });
});

describe('URL, body and table helpers', () => {
  it('builds the query from the rows, keeping a lone reference unencoded', () => {
    const rows = [
      { key: 'q', value: ' {{term}} ', enabled: true },
      { key: 's', value: 'a b', enabled: true },
      { key: 'off', value: '1', enabled: false },
      { key: ' ', value: '2', enabled: true },
    ];
    expect(buildUrlFromQueryParams('https://x/y?old=1', rows)).toBe('https://x/y?q={{term}}&s=a%20b');
    expect(buildUrlFromQueryParams('https://x/y?old=1', [])).toBe('https://x/y');
  });

  it('replaces path placeholders whole and appends the query after ? or &', () => {
    expect(buildRequestUrl('/users/:id/:idx', [{ key: 'id', value: '7' }], [])).toBe('/users/7/:idx');
    expect(buildRequestUrl('/a?x=1', [], [{ key: 'k', value: 'a b' }])).toBe('/a?x=1&k=a%20b');
    expect(buildRequestUrl('/a/:p', [{ key: 'p', value: '$&' }], [])).toBe('/a/%24%26');
  });

  it('writes form bodies and nothing for none or binary', () => {
    const rows = [
      { key: 'a', value: '1 2', enabled: true },
      { key: '', value: 'x', enabled: true },
    ];
    expect(buildFormBodyText('x-www-form-urlencoded', '', [], rows)).toBe('a=1%202');
    expect(buildFormBodyText('none', 'x', rows, rows)).toBeUndefined();
    expect(buildFormBodyText('raw', '', rows, rows)).toBeUndefined();
  });

  it('escapes pipes and line breaks in table cells; no rows is None', () => {
    const t = markdownKeyValueTable([{ key: 'k', value: 'a|b\nc', enabled: true }], (s) => s, { includeDescription: false });
    expect(t).toBe('| Key | Value |\n| --- | --- |\n| k | a&#124;b c |');
    expect(markdownKeyValueTable([{ key: 'k', enabled: false }], (s) => s)).toBe('None');
  });

  it('describes a request for its documentation', () => {
    const v = requestContextValues(
      {
        name: ' Get user ',
        url: ' {{base}}/users/:id?x=1 ',
        pathParams: [{ key: 'id', value: '{{uid}}', enabled: true }],
        queryParams: [{ key: 'q', value: 'a', enabled: true }],
        bodyType: 'raw',
        body: '',
        authType: 'inherit',
      },
      { base: 'api.test:8080', uid: '42' },
    );
    expect(v['$request.name']).toBe('Get user');
    expect(v['$request.url']).toBe('api.test:8080/users/:id');
    expect(v['$request.urlFull']).toBe('api.test:8080/users/42?q=a');
    expect(v['$request.url.origin']).toBe('https://api.test:8080');
    expect(v['$request.url.pathFull']).toBe('/users/42');
    expect(v['$request.url.queryString']).toBe('?q=a');
    expect(v['$request.params.count']).toBe('1');
    expect(v['$request.body.type']).toBe('Raw (JSON)');
    expect(v['$request.body.isEmpty']).toBe('Yes');
    expect(v['$request.auth']).toBe('Inherited');
  });
});

describe('code editor references', () => {
  it.each([
    ['no reference', 'plain "text"', []],
    ['one, with columns of its braces', '  "a": "{{host}}"', [{ name: 'host', start: 9, end: 17 }]],
    ['names are trimmed; an empty one is skipped', '{{ a }}{{ }}{{b}}', [{ name: 'a', start: 1, end: 8 }, { name: 'b', start: 13, end: 18 }]],
    ['an opening inside a reference starts it anew', '{{a{{b}}', [{ name: 'b', start: 4, end: 9 }]],
    ['a single brace inside is no reference', '{{a{b}}', []],
  ])('%s', (_what, line, tokens) => {
    expect(findVariableTokens(line)).toEqual(tokens);
  });

  it.each([
    // before the caret, after it, expected
    ['"{{ho', '"', { prefix: 'ho', from: 3, extend: 0 }],
    ['"{{ho', 'st}}"', { prefix: 'ho', from: 3, extend: 4 }],
    ['{{', '}}', { prefix: '', from: 2, extend: 2 }],
    ['{{  $ra', '', { prefix: '$ra', from: 2, extend: 0 }],
    ['{{a}} x', '', null],
    ['{{a b', '', null],
    ['{{a"', '', null],
    ['no braces', '', null],
  ])('a completion after %j (then %j)', (before, after, spot) => {
    expect(editorCompletionSpot(before, after)).toEqual(spot);
  });
});

describe('documentation completion', () => {
  it('offers request-context names, then the map, then dynamic variables, each once and twelve at most', () => {
    const found = docsCompletion('See {{', 6, { host: 'h', $timestamp: 'x' })!;
    const names = found.items.map((i) => i.name);
    expect(names).toHaveLength(12);
    expect(names[0]).toBe('$request.name');
    expect(new Set(names).size).toBe(12);
    const env = docsCompletion('{{api', 5, { apiKey: 'h', other: 'o' })!;
    expect(env.items).toEqual([{ name: 'apiKey', description: 'Environment variable' }]);
    // Request-context names come first, before a map name that matches as well.
    expect(docsCompletion('{{host', 6, { host: 'h' })!.items.map((i) => i.name)).toEqual(['$request.url.host', '$request.url.hostname', 'host']);
    // "$ti" matches the map's own $timestamp once, before the catalogue's entry of that name.
    const dyn = docsCompletion('{{$timest', 9, { $timestamp: 'x' })!;
    expect(dyn.items.map((i) => [i.name, i.description])).toEqual([['$timestamp', 'Environment variable']]);
  });

  it.each([
    ['{{ho}}', 4, { from: 2, to: 6, closes: true }],
    ['{{}}', 2, { from: 2, to: 2, closes: false }],
    ['{{ho', 4, { from: 2, to: 4, closes: false }],
  ])('replaces in %j at %i', (text, caret, range) => {
    const { items: _items, ...spot } = docsCompletion(text, caret, { host: '' })!;
    expect(spot).toEqual(range);
  });

  it('offers nothing outside an open reference', () => {
    expect(docsCompletion('{{a}} b', 7, { a: '' })).toBeNull();
    expect(docsCompletion('plain', 5, { a: '' })).toBeNull();
  });
});
