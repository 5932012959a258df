'use strict';
// Route and example matching. Routes are the script's `brevane.mock.on`
// patterns (":name" segments captured); examples are scored by method, path
// and query, "{{var}}" and ":name" segments matching anything.

// The non-empty segments of a path (its query left out), in one pass: each
// request's path is split, and the chain of split, split and filter cost as
// much as the route matching itself.
function splitPath(p) {
  const text = String(p || '/');
  const q = text.indexOf('?');
  const end = q < 0 ? text.length : q;
  const segments = [];
  let start = 0;
  for (let i = 0; i <= end; i++) {
    if (i === end || text.charCodeAt(i) === 47 /* / */) {
      if (i > start) segments.push(text.slice(start, i));
      start = i + 1;
    }
  }
  return segments;
}

function compileRoute(method, path) {
  const segments = splitPath(path);
  return { method: method.toUpperCase(), segments, star: segments[segments.length - 1] === '*' };
}

// Captured params, or null when the route does not take this path.
function matchRoute(route, method, segments) {
  if (route.method !== '*' && route.method !== 'ALL' && route.method !== method) return null;
  const fixed = route.star ? route.segments.length - 1 : route.segments.length;
  if (route.star ? segments.length < fixed : segments.length !== fixed) return null;
  const params = {};
  for (let i = 0; i < fixed; i++) {
    const want = route.segments[i];
    if (want.startsWith(':')) {
      const segment = segments[i];
      if (segment.indexOf('%') < 0) params[want.slice(1)] = segment;
      else
        try {
          params[want.slice(1)] = decodeURIComponent(segment);
        } catch {
          params[want.slice(1)] = segment;
        }
    } else if (want !== segments[i]) return null;
  }
  return params;
}

function readExamples(text) {
  let list;
  try {
    list = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list
    .filter((e) => e && typeof e === 'object' && e.request && e.response)
    .map((e) => ({
      name: String(e.name ?? ''),
      method: String(e.request.method || 'GET').toUpperCase(),
      segments: splitPath(e.request.path),
      query: e.request.query && typeof e.request.query === 'object' ? e.request.query : null,
      status: Number.isInteger(e.response.status) ? e.response.status : 200,
      headers: e.response.headers && typeof e.response.headers === 'object' ? e.response.headers : {},
      body: e.response.body == null ? '' : String(e.response.body),
    }));
}

const VAR = /\{\{[^}]+\}\}/;
const isVar = (s) => /^\{\{[^}]+\}\}$/.test(s);
// A path parameter as requests write it ("/pets/:petId"), in the app and in
// imported collections: the example was captured for one value of it.
const isPathParam = (s) => /^:[A-Za-z_][A-Za-z0-9_]*$/.test(s);
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A path segment or query value with a variable reference in it, as the
// request was written in the collection ("{{id}}", "v{{n}}.json"): each
// reference stands for any text. Values of the request are compared decoded.
function matchesWritten(written, actual) {
  if (!VAR.test(written)) return false;
  const re = new RegExp(`^${written.split(/\{\{[^}]+\}\}/).map(escapeRe).join('.*')}$`, 's');
  let decoded = actual;
  try {
    decoded = decodeURIComponent(actual);
  } catch {
    // kept as sent
  }
  return re.test(decoded);
}

// Score of one example for a request, or -1 when it does not apply: an exact
// path segment outweighs a wildcard, and each matching query key adds to it.
// A query value that is a variable reference matches any value, and also a
// request without that parameter (the collection's request sent it from a
// variable, which a caller of the mock need not give); query parameters the
// example does not name never stop a match.
function scoreExample(ex, method, segments, query) {
  if (ex.method !== method || ex.segments.length !== segments.length) return -1;
  let score = 1;
  for (let i = 0; i < segments.length; i++) {
    if (ex.segments[i] === segments[i]) score += 2;
    else if (isVar(ex.segments[i]) || isPathParam(ex.segments[i]) || matchesWritten(ex.segments[i], segments[i])) score += 1;
    else return -1;
  }
  if (ex.query) {
    for (const [k, v] of Object.entries(ex.query)) {
      const want = String(v);
      const got = query[k];
      if (got === want) score += 2;
      else if (got === undefined && isVar(want)) continue;
      else if (got !== undefined && matchesWritten(want, got)) score += 1;
      else return -1;
    }
  }
  return score;
}

// Picks the example that answers; `pick` chooses among the best-scored ones.
// "x-mock-response-name" names one example of the scenario outright;
// "x-mock-response-code" keeps the candidates of that status.
function chooseExample(examples, method, segments, query, headers, pick) {
  const wanted = headers['x-mock-response-name'];
  if (typeof wanted === 'string' && wanted !== '') {
    const named = examples.find((e) => e.name === wanted);
    if (named) return named;
  }
  let best = -1;
  let top = [];
  const code = Number(headers['x-mock-response-code']);
  for (const ex of examples) {
    if (Number.isInteger(code) && code > 0 && ex.status !== code) continue;
    const s = scoreExample(ex, method, segments, query);
    if (s < 0) continue;
    if (s > best) {
      best = s;
      top = [ex];
    } else if (s === best) top.push(ex);
  }
  if (top.length === 0) return null;
  return top.length === 1 ? top[0] : pick(top);
}

module.exports = { splitPath, compileRoute, matchRoute, readExamples, scoreExample, chooseExample };
