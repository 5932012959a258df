#!/usr/bin/env node
// Fails when the UI's modules import each other in a circle, printing each
// circle found. Two levels are checked: single files (static imports, type-only
// ones included, since they tie the files' meaning together just the same),
// and features, where every file of ui/src/features/<area> counts as <area>.
// A lazy `import()` is not an edge: code split off on purpose may point back.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const src = path.join(ui, 'src');
const exts = ['.ts', '.tsx', '.js', '.jsx', '.mjs'];

function listFiles(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) listFiles(full, out);
    else if (exts.includes(path.extname(entry.name)) && !/\.d\.ts$/.test(entry.name)) out.push(full);
  }
  return out;
}

function resolve(from, spec) {
  let base;
  if (spec.startsWith('@/')) base = path.join(src, spec.slice(2));
  else if (spec.startsWith('.')) base = path.resolve(path.dirname(from), spec);
  else return null; // a package
  const candidates = [base, ...exts.map((e) => base + e), ...exts.map((e) => path.join(base, 'index' + e))];
  return candidates.find((c) => fs.existsSync(c) && fs.statSync(c).isFile()) ?? null;
}

// Static imports and re-exports of one file (type-only ones included).
function staticImports(file) {
  const text = fs.readFileSync(file, 'utf8');
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false);
  const specs = [];
  for (const st of sf.statements) {
    if ((ts.isImportDeclaration(st) || ts.isExportDeclaration(st)) && st.moduleSpecifier && ts.isStringLiteral(st.moduleSpecifier)) {
      specs.push(st.moduleSpecifier.text);
    } else if (ts.isImportEqualsDeclaration(st) && ts.isExternalModuleReference(st.moduleReference)) {
      specs.push(st.moduleReference.expression.text);
    }
  }
  return specs;
}

// Tarjan's strongly connected components: every component of more than one
// node (or a node that imports itself) is a circle.
function circles(graph) {
  let index = 0;
  const idx = new Map(), low = new Map(), onStack = new Set(), stack = [], found = [];
  const visit = (v) => {
    idx.set(v, index); low.set(v, index); index++;
    stack.push(v); onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (onStack.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); onStack.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1 || (graph.get(v) ?? new Set()).has(v)) found.push(comp.sort());
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) visit(v);
  return found;
}

// One shortest way round a component, from its first member back to itself.
function loopThrough(graph, comp) {
  const inside = new Set(comp);
  const start = comp[0];
  const prev = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (!inside.has(w)) continue;
      if (w === start) {
        const way = [start];
        for (let u = v; u !== start; u = prev.get(u)) way.splice(1, 0, u);
        return [...way, start];
      }
      if (!prev.has(w)) { prev.set(w, v); queue.push(w); }
    }
  }
  return comp;
}

const fileGraph = new Map();
const featureGraph = new Map();
const featureOf = (f) => {
  const rel = path.relative(src, f).split(path.sep);
  return rel[0] === 'features' && rel.length > 2 ? rel[1] : null;
};
for (const file of listFiles(src)) {
  const from = path.relative(ui, file);
  const edges = fileGraph.get(from) ?? new Set();
  fileGraph.set(from, edges);
  for (const spec of staticImports(file)) {
    const target = resolve(file, spec);
    if (!target) continue;
    edges.add(path.relative(ui, target));
    const a = featureOf(file), b = featureOf(target);
    if (a && b && a !== b) {
      if (!featureGraph.has(a)) featureGraph.set(a, new Set());
      featureGraph.get(a).add(b);
    }
  }
}

let failed = false;
for (const [what, graph] of [['files', fileGraph], ['features', featureGraph]]) {
  for (const comp of circles(graph)) {
    failed = true;
    console.error(`import circle among ${what} (${comp.length}): ${loopThrough(graph, comp).join(' -> ')}`);
  }
}
process.exit(failed ? 1 : 0);
