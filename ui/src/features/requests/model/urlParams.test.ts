import { describe, expect, it } from 'vitest';
import { paramsFromUrl, urlHasPathParams } from './urlParams';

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
});
