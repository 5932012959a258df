import { describe, expect, it } from 'vitest';
import { paramsFromUrl, paramsMayDiffer, urlHasPathParams } from './urlParams';

const keysValues = (rows: { key: string; value: string }[]) => rows.map((r) => [r.key, r.value]);

describe('parameter rows that follow the URL', () => {
  it('reads the query pairs and path names, each list ending in one empty row', () => {
    const { queryParams, pathParams } = paramsFromUrl('http://h/users/:id?a=1&b=x%20y', []);
    expect(keysValues(queryParams)).toEqual([['a', '1'], ['b', 'x y'], ['', '']]);
    expect(keysValues(pathParams)).toEqual([['id', ''], ['', '']]);
  });

  it('keeps the rows a typed key did not change, and the identity of the one it did', () => {
    const first = paramsFromUrl('http://h/:id?a=1&b=2', []);
    const next = paramsFromUrl('http://h/:id?a=1&b=23', first.pathParams, first.queryParams);
    expect(next.queryParams[0]).toBe(first.queryParams[0]);
    expect(next.queryParams[1]).not.toBe(first.queryParams[1]);
    expect(next.queryParams[1].id).toBe(first.queryParams[1].id);
    expect(next.queryParams[1].value).toBe('23');
    expect(next.queryParams[2]).toBe(first.queryParams[2]);
    expect(next.pathParams).toEqual(first.pathParams);
    expect(next.pathParams[0]).toBe(first.pathParams[0]);
  });

  it('gives a pair added at the end a row of its own, before the same empty row', () => {
    const first = paramsFromUrl('http://h?a=1', []);
    const next = paramsFromUrl('http://h?a=1&c', [], first.queryParams);
    expect(keysValues(next.queryParams)).toEqual([['a', '1'], ['c', ''], ['', '']]);
    expect(new Set(next.queryParams.map((r) => r.id)).size).toBe(3);
    expect(next.queryParams[2]).toBe(first.queryParams[1]);
  });

  it('drops the rows of pairs taken out of the URL', () => {
    const first = paramsFromUrl('http://h?a=1&b=2', []);
    expect(keysValues(paramsFromUrl('http://h?a=1', [], first.queryParams).queryParams)).toEqual([['a', '1'], ['', '']]);
    expect(keysValues(paramsFromUrl('', [], first.queryParams).queryParams)).toEqual([['', '']]);
  });

  it('finds path names only in the path: not in a port, the user part, the query or the fragment', () => {
    const cases: [string, string[]][] = [
      ['https://h:8080/a', []],
      ['https://u:pass@h/a', []],
      ['https://h/a?x=:y#:z', []],
      ['{{base}}/orders', []],
      ['https://h:8080/users/:id/:id/posts/:post_2', ['id', 'post_2']],
      ['/users/%3Aid', ['id']],
      ['users/:id', ['id']],
    ];
    for (const [url, names] of cases) {
      expect(keysValues(paramsFromUrl(url, []).pathParams).map(([k]) => k), url).toEqual([...names, '']);
      // Asked twice for the same URL (the rows, then the Params tab), it answers the same.
      expect(urlHasPathParams(url), url).toBe(names.length > 0);
    }
  });

  // A key typed that leaves the query and the path names as they were needs no parse: the rows of the
  // URL before it stand, the same rows a parse would give.
  it.each([
    ['a key in the host', 'https://api.test/items?page=1', 'https://api.tests/items?page=1', false],
    ['a key in the path', 'https://h/items/:id?page=1', 'https://h/items/:id/x?page=1', false],
    ['a key in the fragment', 'https://h/a?x=1#f', 'https://h/a?x=1#fg', false],
    ['a colon that starts no name', 'https://h/a', 'https://h/a:', false],
    ['the same text', 'https://h/:id?a=1', 'https://h/:id?a=1', false],
    ['a key in a query value', 'https://h/a?x=1', 'https://h/a?x=12', true],
    ['a "?" typed', 'https://h/a', 'https://h/a?', true],
    ['the fragment emptied', 'https://h/a?x=1#f', 'https://h/a?x=1#', false],
    ['a "#" typed into the query', 'https://h/a?x=1', 'https://h/a?x=#1', true],
    ['a path name renamed', 'https://h/:id', 'https://h/:idx', true],
    ['a path name added', 'https://h/:id/', 'https://h/:id/:b', true],
    ['path names swapped', 'https://h/:a/:b', 'https://h/:b/:a', true],
    ['all of it cut', 'https://h/a', '', true],
    ['a first key', '', 'h', true],
  ])('%s: the rows may differ: %s', (_what, before, after, differ) => {
    expect(paramsMayDiffer(before, after)).toBe(differ);
    if (differ) return;
    const was = paramsFromUrl(before, []);
    const now = paramsFromUrl(after, was.pathParams, was.queryParams);
    expect(now.queryParams.every((r, i) => r === was.queryParams[i]) && now.queryParams.length === was.queryParams.length).toBe(true);
    expect(now.pathParams.every((r, i) => r === was.pathParams[i]) && now.pathParams.length === was.pathParams.length).toBe(true);
  });
});
