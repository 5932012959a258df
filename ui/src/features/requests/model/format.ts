// Pretty-printing of body and message text. None of these ever fails: text
// that cannot be formatted comes back as it was given.

const INDENT = '  ';

export function formatJson(text: string): string {
  if (typeof text !== 'string' || text.trim() === '') return text;
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

function parsesAsXml(text: string): boolean {
  if (typeof DOMParser === 'undefined') return true;
  try {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    return doc.getElementsByTagName('parsererror').length === 0;
  } catch {
    return false;
  }
}

export function formatXml(text: string): string {
  if (typeof text !== 'string' || text.trim() === '') return text;
  const trimmed = text.trim();
  if (!parsesAsXml(trimmed)) return text;
  try {
    return indentMarkup(trimmed, false);
  } catch {
    return text;
  }
}

export function formatHtml(text: string): string {
  if (typeof text !== 'string' || text.trim() === '') return text;
  try {
    return indentMarkup(text.trim(), true);
  } catch {
    return text;
  }
}

export function formatAuto(text: string): string {
  if (typeof text !== 'string') return text;
  const trimmed = text.trim();
  const first = trimmed[0];
  const tries = first === '{' || first === '[' ? [formatJson] : first === '<' ? [formatXml] : [];
  for (const fn of tries) {
    const out = fn(trimmed);
    if (out !== trimmed) return out;
  }
  return text;
}

type Token =
  | { t: 'text'; v: string }
  | { t: 'other'; v: string }
  | { t: 'self'; v: string }
  | { t: 'open'; v: string; name: string }
  | { t: 'close'; v: string; name: string }
  | { t: 'raw'; open: string; name: string; inner: string; close: string };

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
const RAW = new Set(['script', 'style', 'pre', 'textarea']);

function tokenize(src: string, html: boolean): Token[] {
  const out: Token[] = [];
  let i = 0;
  const upTo = (closer: string, from: number) => {
    const j = src.indexOf(closer, from);
    return j < 0 ? src.length : j + closer.length;
  };
  while (i < src.length) {
    if (src[i] !== '<') {
      const j = src.indexOf('<', i);
      const end = j < 0 ? src.length : j;
      out.push({ t: 'text', v: src.slice(i, end) });
      i = end;
      continue;
    }
    if (src.startsWith('<!--', i)) {
      const end = upTo('-->', i + 4);
      out.push({ t: 'other', v: src.slice(i, end) });
      i = end;
    } else if (src.startsWith('<![CDATA[', i)) {
      const end = upTo(']]>', i + 9);
      out.push({ t: 'other', v: src.slice(i, end) });
      i = end;
    } else if (src.startsWith('<!', i)) {
      const end = upTo('>', i + 2);
      out.push({ t: 'other', v: src.slice(i, end) });
      i = end;
    } else if (src.startsWith('<?', i)) {
      const end = upTo('?>', i + 2);
      out.push({ t: 'other', v: src.slice(i, end) });
      i = end;
    } else {
      const m = /^<(\/?)([A-Za-z][A-Za-z0-9_:.-]*)/.exec(src.slice(i, i + 256));
      if (!m) {
        out.push({ t: 'text', v: '<' });
        i += 1;
        continue;
      }
      const end = upTo('>', i + 1);
      const v = src.slice(i, end);
      const name = html ? m[2].toLowerCase() : m[2];
      i = end;
      if (m[1]) out.push({ t: 'close', v, name });
      else if (v.endsWith('/>') || (html && VOID.has(name))) out.push({ t: 'self', v });
      else if (html && RAW.has(name)) {
        const lower = src.toLowerCase();
        const closeAt = lower.indexOf('</' + name, i);
        if (closeAt < 0) {
          out.push({ t: 'raw', open: v, name, inner: src.slice(i), close: '' });
          i = src.length;
        } else {
          const closeEnd = upTo('>', closeAt);
          out.push({ t: 'raw', open: v, name, inner: src.slice(i, closeAt), close: src.slice(closeAt, closeEnd) });
          i = closeEnd;
        }
      } else out.push({ t: 'open', v, name });
    }
  }
  return out;
}

const oneLine = (s: string) => s.replace(/\s*[\r\n]\s*/g, ' ');

function dedent(inner: string): string[] {
  let lines = inner.replace(/\r\n?/g, '\n').split('\n');
  if (lines.length > 0 && lines[0].trim() === '') lines = lines.slice(1);
  lines = lines.map((l) => l.replace(/\s+$/, ''));
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const indents = lines.filter((l) => l.trim() !== '').map((l) => /^\s*/.exec(l)![0].length);
  const cut = indents.length ? Math.min(...indents) : 0;
  return lines.map((l) => l.slice(cut));
}

function indentMarkup(src: string, html: boolean): string {
  const tokens = tokenize(src, html);
  const lines: string[] = [];
  let depth = 0;
  const pad = () => INDENT.repeat(depth);
  for (let k = 0; k < tokens.length; k++) {
    const tok = tokens[k];
    switch (tok.t) {
      case 'text': {
        const v = tok.v.trim();
        if (v) lines.push(pad() + oneLine(v));
        break;
      }
      case 'self':
      case 'other':
        lines.push(pad() + tok.v.trim());
        break;
      case 'close':
        depth = Math.max(0, depth - 1);
        lines.push(pad() + tok.v);
        break;
      case 'open': {
        const next = tokens[k + 1];
        const after = tokens[k + 2];
        if (next && next.t === 'close' && next.name === tok.name) {
          lines.push(pad() + tok.v + next.v);
          k += 1;
        } else if (
          next &&
          next.t === 'text' &&
          !/[\r\n]/.test(next.v.trim()) &&
          after &&
          after.t === 'close' &&
          after.name === tok.name
        ) {
          lines.push(pad() + tok.v + next.v.trim() + after.v);
          k += 2;
        } else {
          lines.push(pad() + tok.v);
          depth += 1;
        }
        break;
      }
      case 'raw': {
        if (tok.inner.trim() === '') lines.push(pad() + tok.open + tok.close);
        else if (tok.name === 'pre' || tok.name === 'textarea') lines.push(pad() + tok.open + tok.inner + tok.close);
        else {
          lines.push(pad() + tok.open);
          for (const l of dedent(tok.inner)) lines.push(l === '' ? '' : pad() + INDENT + l);
          if (tok.close) lines.push(pad() + tok.close);
        }
        break;
      }
    }
  }
  return lines.join('\n');
}

// Schemas from an example body.

const JSON_SCHEMA_ID = 'https://json-schema.org/draft/2020-12/schema';

function schemaOf(value: unknown): Record<string, unknown> {
  if (value === null) return { type: 'null' };
  if (Array.isArray(value)) return { type: 'array', items: value.length ? schemaOf(value[0]) : {} };
  switch (typeof value) {
    case 'object': {
      const keys = Object.keys(value as object);
      if (keys.length === 0) return { type: 'object' };
      const properties: Record<string, unknown> = {};
      for (const k of keys) properties[k] = schemaOf((value as Record<string, unknown>)[k]);
      return { type: 'object', properties, required: keys };
    }
    case 'number':
      return { type: Number.isInteger(value) ? 'integer' : 'number' };
    case 'string':
      return value !== '' && /^\d{4}-\d{2}-\d{2}/.test(value) ? { type: 'string', format: 'date-time' } : { type: 'string' };
    default:
      return { type: 'boolean' };
  }
}

export function jsonSchemaFromExample(text: string): string {
  if (typeof text !== 'string' || text.trim() === '') return JSON.stringify({ $schema: JSON_SCHEMA_ID, type: 'object' }, null, 2);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return JSON.stringify(
      { $schema: JSON_SCHEMA_ID, type: 'object', description: 'Invalid JSON – could not generate schema' },
      null,
      2,
    );
  }
  return JSON.stringify({ $schema: JSON_SCHEMA_ID, ...schemaOf(parsed) }, null, 2);
}

const XSD_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">';
const XSD_TAIL = '</xs:schema>';
const xmlAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

function xsdWith(rootName: string, children: { name: string; max: string }[]): string {
  const parts = [XSD_HEAD, `  <xs:element name="${xmlAttr(rootName)}">`, '    <xs:complexType>', '      <xs:sequence>'];
  for (const c of children)
    parts.push(`        <xs:element name="${xmlAttr(c.name)}" type="xs:string" minOccurs="0"${c.max ? ` maxOccurs="${c.max}"` : ''}/>`);
  parts.push('      </xs:sequence>', '    </xs:complexType>', '  </xs:element>', XSD_TAIL);
  return parts.join('\n');
}

export function xsdFromExample(text: string): string {
  if (typeof text !== 'string' || text.trim() === '') return [XSD_HEAD, '  <xs:element name="root"/>', XSD_TAIL].join('\n');
  let doc: Document | null = null;
  try {
    doc = new DOMParser().parseFromString(text.trim(), 'application/xml');
    if (doc.getElementsByTagName('parsererror').length > 0 || !doc.documentElement) doc = null;
  } catch {
    doc = null;
  }
  if (!doc) return xsdWith('root', [{ name: 'content', max: '' }]);
  const root = doc.documentElement;
  const names: string[] = [];
  const walk = (el: Element) => {
    for (const child of Array.from(el.children)) {
      if (!names.includes(child.tagName)) names.push(child.tagName);
      walk(child);
    }
  };
  walk(root);
  if (names.length === 0) names.push(root.tagName);
  return xsdWith(root.tagName, names.map((name) => ({ name, max: 'unbounded' })));
}
