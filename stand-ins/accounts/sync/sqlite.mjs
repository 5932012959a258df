// A small synchronous SQLite handle over sql.js (SQLite compiled to
// WebAssembly, shipped inside its npm package, so installing it compiles and
// downloads nothing). It offers the few calls the team server's store makes:
// prepare(sql).run/get/all with positional parameters, exec, transaction and
// close. sql.js keeps the database in memory; a handle opened on a file loads
// it and writes it back after every committed change, whole, through a
// temporary file and a rename, so a stopped stand-in never leaves half a file.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import initSqlJs from 'sql.js';

const require = createRequire(import.meta.url);
const SQL = await initSqlJs({ locateFile: (file) => path.join(path.dirname(require.resolve('sql.js')), file) });

// sql.js refuses undefined and booleans as parameters; the store passes
// both (a missing optional field, a flag), meaning NULL and 0 or 1.
const bindable = (v) => (v === undefined ? null : typeof v === 'boolean' ? (v ? 1 : 0) : v);

export function openDatabase(file) {
  const db = file && fs.existsSync(file) ? new SQL.Database(fs.readFileSync(file)) : new SQL.Database();
  let depth = 0;
  let dirty = false;

  const save = () => {
    if (!file || !dirty || depth > 0) return;
    const tmp = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, db.export());
    fs.renameSync(tmp, file);
    dirty = false;
  };

  const withStatement = (sql, params, use) => {
    const stmt = db.prepare(sql);
    try {
      if (params.length) stmt.bind(params.map(bindable));
      return use(stmt);
    } finally {
      stmt.free();
    }
  };

  const prepare = (sql) => ({
    run: (...params) => {
      withStatement(sql, params, (stmt) => { while (stmt.step()); });
      dirty = true;
      save();
      return { changes: db.getRowsModified() };
    },
    get: (...params) => withStatement(sql, params, (stmt) => (stmt.step() ? stmt.getAsObject() : undefined)),
    all: (...params) => withStatement(sql, params, (stmt) => {
      const rows = [];
      while (stmt.step()) rows.push(stmt.getAsObject());
      return rows;
    }),
  });

  // A transaction inside another becomes a savepoint, so a failing inner
  // step rolls back only its own changes, as the store's nested calls expect.
  const transaction = (fn) => (...args) => {
    const name = `sp${depth}`;
    db.run(depth === 0 ? 'BEGIN' : `SAVEPOINT ${name}`);
    depth += 1;
    try {
      const result = fn(...args);
      depth -= 1;
      db.run(depth === 0 ? 'COMMIT' : `RELEASE ${name}`);
      dirty = true;
      save();
      return result;
    } catch (err) {
      depth -= 1;
      db.run(depth === 0 ? 'ROLLBACK' : `ROLLBACK TO ${name}; RELEASE ${name}`);
      throw err;
    }
  };

  return {
    prepare,
    transaction,
    exec: (sql) => {
      db.exec(sql);
      dirty = true;
      save();
    },
    close: () => {
      save();
      db.close();
    },
  };
}
