import { describe, expect, it } from 'vitest';
import { findInText, layoutText } from './bodyLayout';
import { handleBodyViewMessage, type BodyViewState } from './bodyViewJobs';
import { layoutJsonBytes, layoutJsonPrefix } from './jsonBytes';
import { rowText } from './bodyLayout';

// The one-pass printer must give exactly the rows that printing the parsed
// body gives, or decline (null) so that the long way decides.
const bytes = (t: string) => new TextEncoder().encode(t);
const longWay = (t: string, rowBytes?: number) => layoutText(JSON.stringify(JSON.parse(t), null, 2), rowBytes);

describe('printing JSON from its bytes', () => {
  it.each([
    ['an object with every kind of value', '{"a":1,"b":-2.5,"c":"x\\"y\\\\z\\n\\t","d":true,"e":false,"f":null,"g":[1,[2,{}],[]],"h":{}}'],
    ['white space of every kind between tokens', ' \r\n\t{ "a" : [ 1 , 2 ] ,\n"b":{ } }  \n'],
    ['a top-level list, string, number and word', '[{"id":0,"ok":true},{"id":1,"ok":false}]'],
    ['a top-level string', '"just text"'],
    ['a top-level number', '-12.75'],
    ['a top-level word', 'null'],
    ['numbers in their shortest form', '[0,-1,123456789012345,1.5,0.001,1e+21,5e-7,9007199254740991]'],
    ['deep nesting', '['.repeat(200) + ']'.repeat(200)],
    ['an object of many keys', `{${Array.from({ length: 40 }, (_, i) => `"k${i}":${i}`).join(',')}}`],
    ['keys that look like numbers but are not indices', '{"01":1,"-1":2,"1.5":3,"4294967295":4}'],
  ])('%s', (_name, text) => {
    const fast = layoutJsonBytes(bytes(text));
    expect(fast).not.toBeNull();
    expect(fast).toEqual(longWay(text));
  });

  it('cuts long lines at the row size as the long way does', () => {
    const text = JSON.stringify({ s: 'x'.repeat(50), t: [1, 2] });
    expect(layoutJsonBytes(bytes(text), 16)).toEqual(longWay(text, 16));
  });

  it.each([
    // What printing would change: the long way decides.
    ['a number not in its shortest form', '[1.0]'],
    ['an exponent printing writes out', '[1e5]'],
    ['minus zero', '[-0]'],
    ['a number beyond exact integers', '[123456789012345678901]'],
    ['a \\u escape', '["\\u0041"]'],
    ['a \\/ escape', '["a\\/b"]'],
    ['a repeated key', '{"a":1,"b":2,"a":3}'],
    ['a repeated key in an object of many keys', `{${Array.from({ length: 40 }, (_, i) => `"k${i}":${i}`).join(',')},"k3":0}`],
    ['an index key, which objects list first', '{"b":1,"2":2}'],
    ['text beyond ASCII', '{"name":"é"}'],
    // What is not JSON: shown as it came.
    ['a trailing comma', '[1,2,]'],
    ['a leading zero', '[01]'],
    ['an unclosed list', '[1,2'],
    ['text after the value', '{} x'],
    ['a bare word', 'nope'],
    ['a control character in a string', '["a\tb"]'],
    ['an empty body', ''],
    ['only white space', '  \n'],
  ])('declines %s', (_name, text) => {
    expect(layoutJsonBytes(bytes(text))).toBeNull();
  });

  it('lays out a body the worker holds as bytes as the long way does, and searches its text', () => {
    const text = JSON.stringify({ items: Array.from({ length: 300 }, (_, i) => ({ id: i, name: `item ${i}` })) });
    const fns = { layoutText, findInText, layoutJsonBytes };
    const held: BodyViewState = { bodyId: 1, bytes: bytes(text) };
    const sent: BodyViewState = { bodyId: 1, body: text };
    const layout = (s: BodyViewState) => handleBodyViewMessage(s, { type: 'layout', bodyId: 1, layoutId: 4, format: 'json', filter: '' }, fns)?.message;
    expect(layout(held)).toEqual(layout(sent));
    expect(held.body).toBeUndefined();
    const find = (s: BodyViewState) => handleBodyViewMessage(s, { type: 'find', layoutId: 4, seq: 1, query: 'ITEM 299', from: 0 }, fns)?.message;
    expect(find(held)).toEqual(find(sent));
    expect(find(held)).toMatchObject({ match: { row: expect.any(Number) } });
    // Another format needs the text: it is decoded then.
    const raw = (s: BodyViewState) => handleBodyViewMessage(s, { type: 'layout', bodyId: 1, layoutId: 5, format: 'raw', filter: '' }, fns)?.message;
    expect(raw(held)).toEqual(raw(sent));
    expect(held.body).toBe(text);
  });
});

describe('the first rows from a prefix', () => {
  const rows = (l: { layout: Parameters<typeof rowText>[0] }) => Array.from({ length: l.layout.rows }, (_, r) => [rowText(l.layout, r), l.layout.lineOf[r]]);
  it.each([
    ['values of every kind, empty containers among them', '{"a":1,"b":-2.5,"c":"x\\"y\\\\z\\n","d":true,"e":false,"f":null,"g":[1,[2,{}],[]],"h":{ },"i":[ ],"j":123456789012}', 2000],
    ['lines longer than a row', JSON.stringify({ s: 'x'.repeat(50), t: [1, 2], u: 'y'.repeat(40) }), 16],
  ])('%s: cut anywhere, every row it draws is the whole body\'s row', (_name, text, rowBytes) => {
    const whole = layoutJsonBytes(bytes(text), rowBytes)!;
    const all = rows(whole);
    for (let cut = 0; cut < text.length; cut++) {
      const part = layoutJsonPrefix(bytes(text), cut, rowBytes);
      if (!part) continue;
      const drawn = rows(part);
      // The last row drawn may be the start of a longer line cut at the row size.
      expect(drawn.slice(0, -1)).toEqual(all.slice(0, drawn.length - 1));
      const [lastText, lastLine] = drawn[drawn.length - 1];
      const [wholeText, wholeLine] = all[drawn.length - 1];
      expect(lastLine).toBe(wholeLine);
      expect(String(wholeText).startsWith(String(lastText))).toBe(true);
    }
    expect(layoutJsonPrefix(bytes(text), text.length, rowBytes)).toBeNull();
  });

  it('draws many rows of a large body from its first bytes, and none from a body the long way prints', () => {
    const text = JSON.stringify({ items: Array.from({ length: 5000 }, (_, i) => ({ id: i, ok: i % 2 === 0 })) });
    const part = layoutJsonPrefix(bytes(text), 4096)!;
    expect(part.layout.rows).toBeGreaterThan(100);
    expect(rows(part)).toEqual(rows(layoutJsonBytes(bytes(text))!).slice(0, part.layout.rows));
    expect(layoutJsonPrefix(bytes('{"name":"é","rest":[' + '1,'.repeat(3000) + '1]}'), 4096)).toBeNull();
  });
});
