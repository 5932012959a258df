// Colouring of one row of JSON text in the large body view. A row may be a
// piece of a longer line, so an unclosed string simply runs to the row's end.

export type TokenKind = 'key' | 'string' | 'number' | 'keyword' | 'plain';
export interface Token {
  kind: TokenKind;
  text: string;
}

const TOKEN = /"(?:[^"\\]|\\.)*(?:"|$)|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|\b(?:true|false|null)\b/g;

export function jsonTokens(row: string): Token[] {
  const out: Token[] = [];
  let at = 0;
  const plain = (end: number) => {
    if (end > at) out.push({ kind: 'plain', text: row.slice(at, end) });
  };
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(row); m; m = TOKEN.exec(row)) {
    if (m[0] === '') {
      TOKEN.lastIndex += 1;
      continue;
    }
    plain(m.index);
    const t = m[0];
    let kind: TokenKind;
    if (t[0] === '"') kind = /^\s*:/.test(row.slice(m.index + t.length)) ? 'key' : 'string';
    else if (t[0] === '-' || (t[0] >= '0' && t[0] <= '9')) kind = 'number';
    else kind = 'keyword';
    out.push({ kind, text: t });
    at = m.index + t.length;
  }
  plain(row.length);
  return out;
}
