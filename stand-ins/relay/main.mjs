#!/usr/bin/env node
// Starts the share relay stand-in on loopback and prints one JSON line with
// its addresses once it listens.
//
//   node main.mjs [--port N] [--state FILE] [--write FILE] [--token TOKEN ...]
import fs from 'node:fs';
import { startRelay } from './relay.mjs';

const o = { acceptTokens: null };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  const next = () => {
    if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
    return argv[++i];
  };
  if (a === '--port') o.port = Number(next());
  else if (a === '--state') o.stateFile = next();
  else if (a === '--write') o.write = next();
  else if (a === '--token') (o.acceptTokens ??= []).push(next());
  else throw new Error(`unknown argument ${a}`);
}
const relay = await startRelay(o);
const info = JSON.stringify({ url: relay.url, port: relay.port, public: relay.publicUrl('<subdomain>') });
if (o.write) fs.writeFileSync(o.write, info);
console.log(info);
// Ending the process ends every connection; nothing is left to save.
process.on('SIGTERM', () => process.exit(0));
