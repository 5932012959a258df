// What the script object offers, as names, so that a script written for
// another workbench can be checked before it runs: the sandbox fails on
// everything else at run time (requestGuest.js), and an import lists what a
// script uses of it beforehand (findUnsupported).

import type { ScriptKind } from './scriptApi';

/** Names other workbenches give their scripts beside the script object; reading one fails. */
export const UNSUPPORTED_GLOBALS = [
  'require',
  'CryptoJS',
  'tests',
  'postman',
  'responseBody',
  'responseCode',
  'responseHeaders',
  'responseCookies',
  'iteration',
  'cheerio',
  'tv4',
  'xml2Json',
];

/** Method names of other workbenches' header lists; on a header map they fail unless a header has that name. */
export const HEADER_LIST_METHODS = ['get', 'has', 'add', 'upsert', 'remove', 'each', 'all', 'filter', 'find', 'one', 'count', 'map', 'toObject', 'idx', 'clear'];

const CONTEXT_MEMBERS = ['variables', 'environment', 'collectionVariables', 'sendRequest'];
const TOP: Record<ScriptKind, string[]> = {
  global: CONTEXT_MEMBERS,
  pre: [...CONTEXT_MEMBERS, 'request'],
  post: [...CONTEXT_MEMBERS, 'request', 'response', 'test', 'expect'],
};
const SECOND: Record<string, string[]> = {
  variables: ['get', 'has', 'toObject'],
  environment: ['id', 'name', 'get', 'has', 'set', 'unset', 'toObject'],
  collectionVariables: ['get', 'has', 'set', 'toObject'],
  request: ['url', 'method', 'headers', 'body'],
  response: ['status', 'headers', 'body', 'responseTime', 'elapsed_ms', 'size', 'code', 'text', 'json', 'to'],
};

// The assertion chains, as trees: a leaf is called; a name in RESULT is the
// tree the call answers.
type Tree = { [member: string]: Tree | 'call' | 'value' | 'header' | 'that' };
const VALUE: Tree = {
  to: { be: { below: 'call', above: 'call', a: 'call', an: 'call', equal: 'call' }, have: { property: 'value', status: 'call' } },
};
const RESPONSE: Tree = { to: { have: { status: 'call', header: 'header' }, be: { below: 'call', above: 'call' }, include: 'call' } };
const RESULT: Record<string, { tree: Tree; path: string }> = {
  value: { tree: VALUE, path: '' },
  header: { tree: { that: 'that' }, path: 'to.have.header()' },
  that: { tree: { to: { include: 'call' } }, path: 'to.have.header().that()' },
};
const TYPE_NAMES = ['number', 'string', 'object', 'array'];

/**
 * The script text with comments and the contents of string and template
 * literals blanked (quotes and line breaks kept), so that offsets match the
 * original and nothing inside text is taken for code. Template
 * substitutions stay code.
 */
export function codeOnly(src: string): string {
  const out = src.split('');
  const blank = (from: number, to: number) => {
    for (let k = from; k < to; k++) if (out[k] !== '\n') out[k] = ' ';
  };
  const templates: number[] = [];
  let depth = 0;
  let i = 0;
  const n = src.length;
  const templateText = () => {
    const from = i;
    while (i < n && src[i] !== '`' && !(src[i] === '$' && src[i + 1] === '{')) i += src[i] === '\\' ? 2 : 1;
    blank(from, Math.min(i, n));
    if (src[i] === '$') {
      i += 2;
      templates.push(depth);
      depth += 1;
    } else i += 1;
  };
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') {
      const j = src.indexOf('\n', i);
      const end = j < 0 ? n : j;
      blank(i, end);
      i = end;
    } else if (c === '/' && src[i + 1] === '*') {
      const j = src.indexOf('*/', i + 2);
      const end = j < 0 ? n : j + 2;
      blank(i, end);
      i = end;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && src[j] !== c && src[j] !== '\n') j += src[j] === '\\' ? 2 : 1;
      blank(i + 1, Math.min(j, n));
      i = j + 1;
    } else if (c === '`') {
      i += 1;
      templateText();
    } else if (c === '{') {
      depth += 1;
      i += 1;
    } else if (c === '}') {
      depth -= 1;
      i += 1;
      if (templates.length && templates[templates.length - 1] === depth) {
        templates.pop();
        templateText();
      }
    } else i += 1;
  }
  return out.join('');
}

const IDENT = /[A-Za-z0-9_$]/;
const NAME_AT = /^\s*\.\s*([A-Za-z_$][\w$]*)/;

/** The offset just past the bracket group that opens at `at`, or -1 when it never closes. */
function skipGroup(code: string, at: number): number {
  let level = 0;
  for (let k = at; k < code.length; k++) {
    if (code[k] === '(' || code[k] === '[' || code[k] === '{') level += 1;
    else if (code[k] === ')' || code[k] === ']' || code[k] === '}') {
      level -= 1;
      if (level === 0) return k + 1;
    }
  }
  return -1;
}

/**
 * Everything a script uses that the script object of its kind does not
 * have, each once and named as the sandbox names it when the script runs.
 */
export function findUnsupported(src: string, kind: ScriptKind): string[] {
  const found: string[] = [];
  const note = (text: string) => {
    if (!found.includes(text)) found.push(text);
  };
  const code = codeOnly(src);
  const wordStart = (at: number) => at === 0 || (!IDENT.test(code[at - 1]) && code[at - 1] !== '.');

  // A chain of assertions from `at` (just past its root), walked through its tree.
  const walk = (at: number, tree: Tree, path: string) => {
    let node: Tree = tree;
    let here = path;
    let pos = at;
    for (;;) {
      const m = NAME_AT.exec(code.slice(pos, pos + 200));
      if (!m) return;
      const name = m[1];
      const next = node[name];
      const full = here ? `${here}.${name}` : name;
      if (next === undefined) {
        note(`unsupported assertion '${full}'`);
        return;
      }
      pos += m[0].length;
      if (typeof next === 'object') {
        node = next;
        here = full;
        continue;
      }
      const open = code.slice(pos).search(/\S/);
      if (open < 0 || code[pos + open] !== '(') return;
      const callAt = pos + open;
      const end = skipGroup(code, callAt);
      if (end < 0) return;
      const args = src.slice(callAt + 1, end - 1);
      if ((name === 'a' || name === 'an') && here === 'to.be' && tree === VALUE) {
        const lit = /^\s*(['"`])([^'"`]*)\1\s*$/.exec(args);
        if (lit && !TYPE_NAMES.includes(lit[2].toLowerCase())) note(`unsupported type name '${lit[2]}'`);
      }
      if (next === 'call') {
        // What an assertion answers has no members of its own.
        node = {};
        here = `${full}()`;
        pos = end;
        continue;
      }
      const hasSecond = /,/.test(codeOnly(args).replace(/\([^()]*\)|\[[^\]]*\]|\{[^}]*\}/g, ''));
      if (next === 'header' && hasSecond) note("unsupported assertion 'to.have.header(name, value)'");
      if (next === 'value' && hasSecond) note("unsupported assertion 'to.have.property(key, value)'");
      ({ tree: node, path: here } = RESULT[next]);
      tree = node;
      pos = end;
    }
  };

  const root = /\b(pm|brevane)\s*\.\s*([A-Za-z_$][\w$]*)/g;
  for (let m = root.exec(code); m; m = root.exec(code)) {
    if (!wordStart(m.index)) continue;
    const top = m[2];
    const after = m.index + m[0].length;
    if (!TOP[kind].includes(top)) {
      note(`unsupported script member 'brevane.${top}'`);
      continue;
    }
    if (top === 'expect') {
      const open = code.slice(after).search(/\S/);
      if (open >= 0 && code[after + open] === '(') {
        const end = skipGroup(code, after + open);
        if (end > 0) walk(end, VALUE, '');
      }
      continue;
    }
    const second = NAME_AT.exec(code.slice(after, after + 200));
    if (!second || !SECOND[top]) continue;
    if (top === 'response' && second[1] === 'to') {
      walk(after, RESPONSE, '');
      continue;
    }
    if (!SECOND[top].includes(second[1]) && !/^\s*=(?!=)/.test(code.slice(after + second[0].length))) {
      note(`unsupported script member 'brevane.${top}.${second[1]}'`);
      continue;
    }
    if (second[1] === 'headers') {
      const third = NAME_AT.exec(code.slice(after + second[0].length, after + second[0].length + 200));
      if (third && HEADER_LIST_METHODS.includes(third[1])) note(`unsupported script member 'brevane.${top}.headers.${third[1]}'`);
    }
  }
  // The bare `response` of post-response scripts.
  if (kind === 'post') {
    const bare = /\bresponse\s*(?=\.\s*to\b)/g;
    for (let m = bare.exec(code); m; m = bare.exec(code)) if (wordStart(m.index)) walk(m.index + m[0].length, RESPONSE, '');
  }
  const globals = new RegExp(`\\b(${UNSUPPORTED_GLOBALS.join('|')})\\b`, 'g');
  const declared = new Set<string>();
  const decl = /\b(?:const|let|var|function)\s+([A-Za-z_$][\w$]*)/g;
  for (let m = decl.exec(code); m; m = decl.exec(code)) declared.add(m[1]);
  for (let m = globals.exec(code); m; m = globals.exec(code)) {
    if (!wordStart(m.index) || declared.has(m[1])) continue;
    if (/^\s*:/.test(code.slice(m.index + m[0].length))) continue; // an object key
    note(`unsupported script member '${m[1]}'`);
  }
  return found;
}
