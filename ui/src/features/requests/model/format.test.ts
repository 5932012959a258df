import { describe, expect, it } from 'vitest';
import { formatAuto, formatHtml, formatJson, formatXml, jsonSchemaFromExample, xsdFromExample } from './format';

describe('body formatting never fails and leaves what it cannot format', () => {
  it.each([
    ['json with blanks around', formatJson, '  {"a":[1,2]} ', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['not json', formatJson, 'abc', 'abc'],
    ['empty', formatJson, '', ''],
    ['auto: brace but not json, even if xml-ish', formatAuto, '{<a/>', '{<a/>'],
    ['auto: json', formatAuto, '[1]', '[\n  1\n]'],
    ['auto: xml', formatAuto, '<a><b>x</b></a>', '<a>\n  <b>x</b>\n</a>'],
    ['xml ill-formed', formatXml, '<a><b></a>', '<a><b></a>'],
    ['xml nested', formatXml, '<a><b>x</b></a>', '<a>\n  <b>x</b>\n</a>'],
    ['xml empty element on one line, comments and declarations', formatXml, '<?xml version="1.0"?><r><!-- c --><e></e></r>', '<?xml version="1.0"?>\n<r>\n  <!-- c -->\n  <e></e>\n</r>'],
    ['html void elements open no level', formatHtml, '<div><br><img src=x><p>t</p></div>', '<div>\n  <br>\n  <img src=x>\n  <p>t</p>\n</div>'],
    ['html pre copied unchanged', formatHtml, '<div><pre>  a\n   b</pre></div>', '<div>\n  <pre>  a\n   b</pre>\n</div>'],
    ['html script dedented one level deeper', formatHtml, '<body><script>\n    let a = 1;\n      a++;\n</script></body>', '<body>\n  <script>\n    let a = 1;\n      a++;\n  </script>\n</body>'],
    ['html text with line breaks joined', formatHtml, '<p>a\n   b</p>', '<p>\n  a b\n</p>'],
  ])('%s', (_name, fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });
});

describe('schemas from an example', () => {
  it('describes JSON values, the first list element only, and dates', () => {
    const s = JSON.parse(jsonSchemaFromExample('{"id":1,"price":1.5,"tags":[1,"x"],"when":"2024-01-31","none":null,"ok":true,"e":[]}'));
    expect(s.$schema).toBe('https://json-schema.org/draft/2020-12/schema');
    expect(s.required).toEqual(['id', 'price', 'tags', 'when', 'none', 'ok', 'e']);
    expect(s.properties).toEqual({
      id: { type: 'integer' },
      price: { type: 'number' },
      tags: { type: 'array', items: { type: 'integer' } },
      when: { type: 'string', format: 'date-time' },
      none: { type: 'null' },
      ok: { type: 'boolean' },
      e: { type: 'array', items: {} },
    });
  });
  it('answers a plain object schema for blank or broken input', () => {
    expect(JSON.parse(jsonSchemaFromExample(' '))).toEqual({ $schema: 'https://json-schema.org/draft/2020-12/schema', type: 'object' });
    expect(JSON.parse(jsonSchemaFromExample('{')).description).toBe('Invalid JSON – could not generate schema');
  });
  it('declares each distinct element below the XML root, or the root itself', () => {
    const x = xsdFromExample('<order><item><sku>1</sku></item><item/><note/></order>');
    expect(x).toMatch(/^<\?xml version="1.0" encoding="UTF-8"\?>/);
    expect(x).toContain('<xs:element name="order">');
    expect([...x.matchAll(/name="(\w+)" type="xs:string" minOccurs="0" maxOccurs="unbounded"/g)].map((m) => m[1])).toEqual(['item', 'sku', 'note']);
    expect(xsdFromExample('<solo/>')).toContain('<xs:element name="solo" type="xs:string"');
    expect(xsdFromExample('<broken')).toContain('<xs:element name="content" type="xs:string" minOccurs="0"/>');
    expect(xsdFromExample('')).toContain('<xs:element name="root"/>');
  });
});
