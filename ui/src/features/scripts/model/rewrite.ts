// Scripts written for other workbenches address the script object as `pm.`;
// only that identifier in code is rewritten, never text inside strings,
// template text or comments.

const IDENT = /[A-Za-z0-9_$]/;

export function rewritePmPrefix(src: string): string {
  if (!src.includes('pm.')) return src;
  let out = '';
  let i = 0;
  // Brace depth of each open template substitution, so `${pm.x}` counts as code.
  const templates: number[] = [];
  let depth = 0;
  const n = src.length;
  const copyString = (quote: string) => {
    let j = i + 1;
    while (j < n && src[j] !== quote && src[j] !== '\n') j += src[j] === '\\' ? 2 : 1;
    out += src.slice(i, j + 1);
    i = j + 1;
  };
  const copyTemplateText = () => {
    // From just after a backtick or a closing substitution brace to the end of the text part.
    let j = i;
    while (j < n && src[j] !== '`' && !(src[j] === '$' && src[j + 1] === '{')) j += src[j] === '\\' ? 2 : 1;
    if (j < n && src[j] === '$') {
      out += src.slice(i, j + 2);
      i = j + 2;
      templates.push(depth);
      depth += 1;
    } else {
      out += src.slice(i, j + 1);
      i = j + 1;
    }
  };
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') {
      const j = src.indexOf('\n', i);
      const end = j < 0 ? n : j;
      out += src.slice(i, end);
      i = end;
    } else if (c === '/' && src[i + 1] === '*') {
      const j = src.indexOf('*/', i + 2);
      const end = j < 0 ? n : j + 2;
      out += src.slice(i, end);
      i = end;
    } else if (c === '"' || c === "'") {
      copyString(c);
    } else if (c === '`') {
      out += c;
      i += 1;
      copyTemplateText();
    } else if (c === '{') {
      depth += 1;
      out += c;
      i += 1;
    } else if (c === '}') {
      depth -= 1;
      out += c;
      i += 1;
      if (templates.length && templates[templates.length - 1] === depth) {
        templates.pop();
        copyTemplateText();
      }
    } else if (c === 'p' && src.startsWith('pm.', i) && (i === 0 || !IDENT.test(src[i - 1]))) {
      out += 'brevane.';
      i += 3;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}
