import { describe, expect, it } from 'vitest';
import { bodyFormatFor, detectMessageFormat, filteredBody, formatSize, formatTime, pathSuggestions, statusLine, statusTone } from './responseView';

describe('response header texts', () => {
  it.each([
    [200, '200 OK', 'success'],
    [299, '299', 'success'],
    [300, '300', 'warning'],
    [399, '399', 'warning'],
    [0, '0', 'warning'],
    [418, "418 I'm a Teapot", 'error'],
    [503, '503 Service Unavailable', 'error'],
  ])('status %s', (code, line, tone) => {
    expect(statusLine(code)).toBe(line);
    expect(statusTone(code)).toBe(tone);
  });
  it.each([
    [999.6, '1000 ms'],
    [1000, '1.00 s'],
    [-1, '0 ms'],
    [NaN, '0 ms'],
  ])('time %s', (v, t) => expect(formatTime(v)).toBe(t));
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1073741824, '1.0 GB'],
    [undefined, '0 B'],
  ])('size %s', (v, t) => expect(formatSize(v)).toBe(t));
});

describe('body format from the content type', () => {
  it.each([
    [{ 'content-type': 'text/plain' }, 'json'],
    [{ 'Content-Type': 'application/problem+json; charset=utf-8' }, 'json'],
    [{ 'CONTENT-TYPE': 'application/xhtml+xml' }, 'xml'],
    [{ 'content-type': 'text/html' }, 'html'],
    [{}, 'json'],
  ])('%j gives %s', (h, f) => expect(bodyFormatFor(h as Record<string, string>)).toBe(f));
});

describe('JSONPath filter and suggestions', () => {
  const body = JSON.stringify({ items: [{ id: 7 }], itemCount: 1, name: 'n' });
  it.each([
    ['$.items.0.id', '7'],
    ['$.name', 'n'],
    ['$.missing', '// No value at path: $.missing'],
    ['items', '// No value at path: items'],
    ['$.items', '[\n  {\n    "id": 7\n  }\n]'],
  ])('%s', (path, shown) => expect(filteredBody(body, path)).toBe(shown));
  it('leaves a body that is not JSON unchanged', () => expect(filteredBody('plain', '$.a')).toBe('plain'));
  it('suggests keys by prefix without regard to case', () => {
    expect(pathSuggestions(body, 'item')).toEqual(['$.items', '$.itemCount']);
    expect(pathSuggestions(body, '$.ITEM')).toEqual(['$.items', '$.itemCount']);
    expect(pathSuggestions(body, '$.items.')).toEqual(['$.items.0']);
    expect(pathSuggestions('"text"', '$.')).toEqual([]);
  });
});

describe('message format detection', () => {
  it.each([
    ['', 'text'],
    [' {"a":1} ', 'json'],
    ['{nope', 'text'],
    ['<a/>', 'xml'],
    ['hello', 'text'],
  ])('%j', (d, f) => expect(detectMessageFormat(d)).toBe(f));
});
