// Scripts written for other workbenches address the script object as `pm.`;
// only that identifier in code is rewritten, never text inside strings,
// template text, regular expression literals or comments.

const IDENT = /[A-Za-z0-9_$]/;
const SPACE = /\s/;
// After these words a slash starts a regular expression, as after an operator.
const BEFORE_EXPRESSION = new Set(['return', 'typeof', 'case', 'do', 'else', 'in', 'instanceof', 'new', 'delete', 'void', 'throw', 'yield', 'await', 'of']);

export function rewritePmPrefix(src: string): string {
  if (!src.includes('pm.')) return src;
  let out = '';
  let i = 0;
  // Brace depth of each open template substitution, so `${pm.x}` counts as code.
  const templates: number[] = [];
  let depth = 0;
  const n = src.length;
  // What the last code token was, to tell a regular expression from a division:
  // a slash after a value (a name, a number, a closing bracket, a literal) divides.
  let afterValue = false;
  let word = '';
  const copyString = (quote: string) => {
    let j = i + 1;
    while (j < n && src[j] !== quote && src[j] !== '\n') j += src[j] === '\\' ? 2 : 1;
    out += src.slice(i, j + 1);
    i = j + 1;
  };
  // A regular expression literal from its opening slash: answers false (copying
  // nothing) when the line ends first, so the slash is taken as a division.
  const copyRegex = () => {
    let j = i + 1;
    let inClass = false;
    while (j < n && src[j] !== '\n') {
      const ch = src[j];
      if (ch === '\\') j += 2;
      else if (inClass) {
        if (ch === ']') inClass = false;
        j += 1;
      } else if (ch === '[') {
        inClass = true;
        j += 1;
      } else if (ch === '/') break;
      else j += 1;
    }
    if (j >= n || src[j] !== '/') return false;
    j += 1;
    while (j < n && IDENT.test(src[j])) j += 1;
    out += src.slice(i, j);
    i = j;
    return true;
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
      afterValue = true;
    } else if (c === '`') {
      out += c;
      i += 1;
      copyTemplateText();
      afterValue = true;
    } else if (c === '/' && !(afterValue && !BEFORE_EXPRESSION.has(word)) && copyRegex()) {
      afterValue = true;
      word = '';
    } else if (c === '{') {
      depth += 1;
      out += c;
      i += 1;
      afterValue = false;
    } else if (c === '}') {
      depth -= 1;
      out += c;
      i += 1;
      afterValue = false;
      if (templates.length && templates[templates.length - 1] === depth) {
        templates.pop();
        copyTemplateText();
        afterValue = true;
      }
    } else if (c === 'p' && src.startsWith('pm.', i) && (i === 0 || !IDENT.test(src[i - 1]))) {
      out += 'brevane.';
      i += 3;
      afterValue = false;
    } else {
      out += c;
      i += 1;
      if (IDENT.test(c)) {
        word = IDENT.test(src[i - 2] ?? '') && afterValue ? word + c : c;
        afterValue = true;
      } else if (!SPACE.test(c)) {
        word = '';
        afterValue = c === ')' || c === ']';
      }
    }
  }
  return out;
}
