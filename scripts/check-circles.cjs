#!/usr/bin/env node
// Fails when native modules depend on each other in a circle, printing each
// circle and the includes that close it (the web UI's own check is
// ui/scripts/check-cycles.mjs, run by its lint step).
//   A module is a header and the source of the same name in one folder
//   (a.hpp + a.cpp), with a header of its inside named after it and having no
//   source (a_parts.hpp); a test is a module of its own. a.cpp including b.hpp
//   while b.cpp includes a.hpp is a circle even though no file includes itself.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const repo = path.resolve(__dirname, '..');
const skip = new Set(['node_modules', 'dist', 'build', 'artifacts']);

function files(dir, pattern, out = []) {
  if (!fs.existsSync(dir)) return out;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (skip.has(e.name) || e.name.startsWith('.') || e.name.startsWith('build')) continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) files(p, pattern, out);
    else if (pattern.test(e.name)) out.push(p);
  }
  return out;
}

// Strongly connected parts of more than one module (Tarjan, iterative).
function circles(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    const work = [[root, [...graph.get(root).keys()], 0]];
    index.set(root, next);
    low.set(root, next++);
    stack.push(root);
    onStack.add(root);
    while (work.length) {
      const frame = work[work.length - 1];
      const [v, edges] = frame;
      if (frame[2] < edges.length) {
        const w = edges[frame[2]++];
        if (!graph.has(w)) continue;
        if (!index.has(w)) {
          index.set(w, next);
          low.set(w, next++);
          stack.push(w);
          onStack.add(w);
          work.push([w, [...graph.get(w).keys()], 0]);
        } else if (onStack.has(w)) {
          low.set(v, Math.min(low.get(v), index.get(w)));
        }
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(v)));
      }
      if (low.get(v) === index.get(v)) {
        const part = [];
        let w;
        do {
          w = stack.pop();
          onStack.delete(w);
          part.push(w);
        } while (w !== v);
        if (part.length > 1) found.push(part.sort());
      }
    }
  }
  return found;
}

function addEdge(graph, from, to, where) {
  if (!graph.has(from)) graph.set(from, new Map());
  if (from === to) return;
  const edges = graph.get(from);
  if (!edges.has(to)) edges.set(to, where);
}

// Native includes are quoted paths from a program's source root or the
// including file's folder.
function nativeGraph() {
  const roots = ['src', 'meter'];
  const all = roots.flatMap((r) => files(path.join(repo, r), /\.(cpp|hpp|h)$/));
  const known = new Set(all.map((f) => path.relative(repo, f)));
  const stems = new Set([...known].map((rel) => rel.replace(/\.(cpp|hpp|h)$/, '')));
  // A source-less header joins the module its name begins with.
  const moduleOf = (rel) => {
    const stem = rel.replace(/\.(cpp|hpp|h)$/, '');
    if (rel.endsWith('.cpp') || known.has(stem + '.cpp')) return stem;
    for (let cut = stem.lastIndexOf('_'); cut > stem.lastIndexOf('/'); cut = stem.lastIndexOf('_', cut - 1)) {
      if (stems.has(stem.slice(0, cut))) return stem.slice(0, cut);
    }
    return stem;
  };
  const graph = new Map();
  for (const file of all) {
    const rel = path.relative(repo, file);
    const from = moduleOf(rel);
    addEdge(graph, from, from);
    const root = roots.find((r) => rel.startsWith(r + '/'));
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      const m = line.match(/^\s*#\s*include\s+"([^"]+)"/);
      if (!m) return;
      const target = [path.join(path.dirname(rel), m[1]), path.join(root, m[1])]
        .map((p) => path.normalize(p))
        .find((p) => known.has(p));
      if (target) addEdge(graph, from, moduleOf(target), `${rel}:${i + 1}`);
    });
  }
  return graph;
}

let failed = false;
for (const [name, graph] of [['native', nativeGraph()]]) {
  for (const part of circles(graph)) {
    failed = true;
    console.error(`${name}: these depend on each other in a circle: ${part.join(', ')}`);
    const inPart = new Set(part);
    for (const from of part) {
      for (const [to, where] of graph.get(from)) if (inPart.has(to)) console.error(`  ${where}: ${from} -> ${to}`);
    }
  }
}
if (failed) process.exit(1);
