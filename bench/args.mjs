// What the page benchmarks share: their command line (the program's path first,
// then `--name value` options) and the figures they report.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

/** The value after `--name` on the command line, or `fallback`. */
export function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

/** The program named first on the command line; ends the run when it is not there. */
export function programPath() {
  const bin = resolve(process.argv[2] ?? '');
  if (!existsSync(bin)) {
    console.error(`bench: program not found at ${bin}`);
    process.exit(2);
  }
  return bin;
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
export const median = (xs) => (xs.length ? sorted(xs)[Math.floor(xs.length / 2)] : NaN);
export const p95 = (xs) => (xs.length ? sorted(xs)[Math.min(xs.length - 1, Math.ceil(0.95 * xs.length) - 1)] : NaN);

/** Self time per function (name, file and line) in a CPU profile, the `top` largest, idle and program time left out. */
export function selfTimes(profile, top = 20) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  return [...self].filter(([k]) => !k.startsWith('(idle)') && !k.startsWith('(program)')).sort((a, b) => b[1] - a[1]).slice(0, top);
}
