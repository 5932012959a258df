#!/usr/bin/env node
// Fails when a native source includes a file of a higher layer (or of another
// program), printing file:line of each such include. The layers are listed in
// cmake/layers.txt.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const repo = path.resolve(__dirname, '..');
const tableFile = path.join(repo, 'cmake', 'layers.txt');

function readTable() {
  const roots = [];
  const layers = new Map(); // name -> {folders, uses}
  const owners = []; // [folder, layer name]
  const allowed = new Set();
  const errors = [];
  fs.readFileSync(tableFile, 'utf8').split('\n').forEach((raw, i) => {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) return;
    const where = `${path.relative(repo, tableFile)}:${i + 1}`;
    const [word, ...rest] = line.split(/\s+/);
    if (word === 'root' && rest.length === 1) {
      roots.push(rest[0]);
    } else if (word === 'layer' && rest.length >= 2) {
      const [name, ...spec] = rest;
      const colon = spec.indexOf(':');
      const folders = colon < 0 ? spec : spec.slice(0, colon);
      const uses = colon < 0 ? [] : spec.slice(colon + 1);
      if (layers.has(name)) errors.push(`${where}: layer ${name} listed twice`);
      for (const u of uses) {
        if (!layers.has(u)) errors.push(`${where}: layer ${name} uses ${u}, which is not listed above it`);
      }
      layers.set(name, { folders, uses });
      for (const f of folders) owners.push([f.replace(/\/+$/, ''), name]);
    } else if (word === 'allow' && rest.length === 2) {
      allowed.add(`${rest[0]} ${rest[1]}`);
    } else {
      errors.push(`${where}: cannot read "${line}"`);
    }
  });
  // Each layer may reach what its uses reach.
  const reach = new Map();
  for (const [name, { uses }] of layers) {
    const set = new Set([name]);
    for (const u of uses) for (const r of reach.get(u) || []) set.add(r);
    reach.set(name, set);
  }
  owners.sort((a, b) => b[0].length - a[0].length);
  return { roots, reach, owners, allowed, errors };
}

function layerOf(owners, rel) {
  for (const [folder, name] of owners) {
    if (rel === folder || rel.startsWith(folder + '/')) return name;
  }
  return null;
}

function sources(dir, out) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) sources(p, out);
    else if (/\.(c|cc|cpp|h|hh|hpp|ipp)$/.test(e.name)) out.push(p);
  }
  return out;
}

const isTest = (rel) => /_test\.(c|cc|cpp)$/.test(rel) || rel.split('/').includes('test_support');

function main() {
  const { roots, reach, owners, allowed, errors } = readTable();
  const files = new Set();
  for (const [folder] of owners) {
    const abs = path.join(repo, folder);
    if (fs.existsSync(abs) && fs.statSync(abs).isFile()) files.add(abs);
    else for (const f of sources(abs, [])) files.add(f);
  }
  const used = new Set();
  for (const file of [...files].sort()) {
    const rel = path.relative(repo, file);
    if (isTest(rel)) continue;
    const own = layerOf(owners, rel);
    fs.readFileSync(file, 'utf8').split('\n').forEach((text, i) => {
      const m = /^\s*#\s*include\s*"([^"]+)"/.exec(text);
      if (!m) return;
      const candidates = [path.join(path.dirname(file), m[1]), ...roots.map((r) => path.join(repo, r, m[1]))];
      const found = candidates.find((c) => fs.existsSync(c));
      if (!found) return; // generated at build time
      const target = path.relative(repo, found);
      const theirs = layerOf(owners, target);
      if (theirs === null || reach.get(own).has(theirs)) return;
      const key = `${rel} ${target}`;
      if (allowed.has(key)) {
        used.add(key);
        return;
      }
      errors.push(`${rel}:${i + 1}: includes ${target} (layer ${theirs}) from layer ${own}`);
    });
  }
  // A stale exception only warns, so that the change removing the include
  // does not fail here; drop the line from the table.
  for (const key of allowed) {
    if (!used.has(key)) console.warn(`${path.relative(repo, tableFile)}: exception no longer needed: allow ${key}`);
  }
  if (errors.length) {
    for (const e of errors) console.error(e);
    console.error(`layer check: ${errors.length} problem(s)`);
    process.exit(1);
  }
  console.log(`layer check: ${files.size} files, no include goes up a layer`);
}

main();
